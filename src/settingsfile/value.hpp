// The value of one settings line: trimming, quotes, escapes and variable references.
#pragma once

#include <string>
#include <string_view>

#include "settingsfile/settingsfile.hpp"

namespace settingsfile {

// The final value for the text after the separator. Single quotes keep their content
// literally; double quotes turn \n and \r into line breaks and drop other backslashes
// (except before "$"); unquoted and double-quoted values get their references expanded.
std::string parseValue(std::string_view value, const EnvMap& envMap);

// The value with each reference ($NAME, ${NAME}) replaced by that name's value in envMap
// (empty when it has none); a backslash before "$" keeps the reference as written.
std::string expandVariables(std::string_view value, const EnvMap& envMap);

}  // namespace settingsfile
