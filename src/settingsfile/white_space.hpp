// White space of the settings format outside its patterns: the Unicode White_Space
// characters, for blank lines and for trimming values.
#pragma once

#include <string_view>

namespace settingsfile {

// The text without the White_Space characters at either end. Invalid UTF-8 is never
// white space, so trimming stops at it.
std::string_view trimSpace(std::string_view text);

}  // namespace settingsfile
