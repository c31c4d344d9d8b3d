// Text shortened for a line that must stay short (a card, a ping, a status line): cut at a
// character's start, never inside a UTF-8 sequence, with an ellipsis saying so.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// The text whole when it has at most `characters` characters, else its first `characters`
// characters and "…".
inline std::string cutText(std::string_view text, std::size_t characters) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool starts = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    if (starts && seen++ == characters) return std::string(text.substr(0, at)) + "…";
  }
  return std::string(text);
}

}  // namespace common
