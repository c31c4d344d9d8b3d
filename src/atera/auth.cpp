#include <algorithm>
#include <cctype>

#include "atera/settings.hpp"
#include "common/base64url.hpp"
#include "common/json/reader.hpp"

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

std::optional<common::Timestamp> keyExpiry(std::string_view key) {
  if (!looksLikeJWT(key)) return std::nullopt;
  const std::size_t first = key.find('.');
  const std::size_t second = key.find('.', first + 1);
  const auto payload = common::fromBase64url(key.substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;
  const auto claims = common::json::parse(*payload);
  if (!claims || !claims->is_object()) return std::nullopt;
  const auto exp = claims->find("exp");
  if (exp == claims->end() || !exp->is_number()) return std::nullopt;
  const double seconds = exp->get<double>();
  // Far outside any key's life: no date to tell.
  if (!(seconds > 0 && seconds < 253'402'300'800.0)) return std::nullopt;
  return common::Timestamp::fromUnix(static_cast<std::int64_t>(seconds), 0, 0, "UTC");
}

}  // namespace atera
