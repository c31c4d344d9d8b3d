// Base64url without padding (RFC 4648, section 5), the encoding of a JWT's three parts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

std::string base64url(std::string_view bytes);

// The bytes `text` encodes; nothing when it holds a character outside the alphabet, padding,
// or a length no encoding has (a remainder of one character).
std::optional<std::string> fromBase64url(std::string_view text);

}  // namespace common
