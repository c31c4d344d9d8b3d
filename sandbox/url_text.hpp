// Percent-decoding of path segments and form bodies, done by hand where the raw request
// target must be read (an escaped "/" inside one path segment).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

// Empty when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsBlank);

// application/x-www-form-urlencoded pairs; a name given twice keeps its first value.
std::map<std::string, std::string> parseForm(std::string_view body);

}  // namespace sandbox
