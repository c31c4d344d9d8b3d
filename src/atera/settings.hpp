// The Atera client's settings: written once by start-up, only read afterwards.
#pragma once

#include <string>

namespace atera {

// The Atera API key; travels only in the "X-API-KEY" header.
inline std::string Token;
// The API base address, closing slash included; every request path is appended to it.
inline std::string BaseURL = "https://app.atera.com/api/v3/";

}  // namespace atera
