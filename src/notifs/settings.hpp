// The run report's settings: written once by start-up, only read afterwards.
#pragma once

#include <string>

namespace notifs {

// The Teams webhook address. Its path and query are secret: never shown in full.
inline std::string URL;

}  // namespace notifs
