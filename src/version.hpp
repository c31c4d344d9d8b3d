// The program's version, and the git revision it was built from ("" outside a git tree;
// "-dirty" appended when tracked files had changes).
#pragma once

#include <string_view>

namespace larkbridge {

std::string_view version();
std::string_view revision();

}  // namespace larkbridge
