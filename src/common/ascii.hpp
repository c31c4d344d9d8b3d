// Letter case as the services compare identifiers and e-mail addresses: ASCII letters only,
// whatever the locale, so that a comparison never depends on the machine it runs on.
#pragma once

#include <string>
#include <string_view>

namespace common {

inline std::string asciiLowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace common
