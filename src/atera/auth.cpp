#include <algorithm>
#include <cctype>

#include "atera/settings.hpp"

namespace atera {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

bool isBase64URL(unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '_'; }

}  // namespace

std::optional<AuthScheme> parseAuthScheme(std::string_view name) {
  if (name.empty() || equalsIgnoringCase(name, "auto")) return AuthScheme::Auto;
  if (equalsIgnoringCase(name, "bearer")) return AuthScheme::Bearer;
  if (equalsIgnoringCase(name, "x-api-key")) return AuthScheme::APIKey;
  return std::nullopt;
}

bool looksLikeJWT(std::string_view key) {
  int parts = 0;
  while (true) {
    const std::size_t dot = std::min(key.find('.'), key.size());
    const std::string_view part = key.substr(0, dot);
    if (part.empty() ||
        !std::ranges::all_of(part, [](char c) { return isBase64URL(static_cast<unsigned char>(c)); })) {
      return false;
    }
    ++parts;
    if (dot == key.size()) break;
    key.remove_prefix(dot + 1);
  }
  return parts == 3;
}

AuthScheme effectiveAuthScheme(AuthScheme setting, std::string_view key) {
  if (setting != AuthScheme::Auto) return setting;
  return looksLikeJWT(key) ? AuthScheme::Bearer : AuthScheme::APIKey;
}

}  // namespace atera
