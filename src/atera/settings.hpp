// The Atera client's settings: written once by start-up, only read afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/timestamp.hpp"

namespace atera {

// How the API key travels: "Authorization: Bearer <key>" (the keys Atera issues today, JWTs)
// or "X-API-KEY: <key>" (the older 32-character keys). Auto picks by the key's shape.
enum class AuthScheme { Auto, Bearer, APIKey };

// The Atera API key; travels only in the header that AuthHeader chooses.
inline std::string Token;
// ATERA_AUTH: the header the key travels in.
inline AuthScheme Auth = AuthScheme::Auto;
// The API base address, closing slash included; every request path is appended to it.
inline std::string BaseURL = "https://app.atera.com/api/v3/";
// ATERA_RATE_LIMIT: the most requests sent to Atera in any minute, spaced evenly; 0 for no
// pacing. Read by the first request.
inline std::int64_t RateLimit = 0;

// Sets the four above, once, before the first request.
inline void useSettings(std::string token, std::string baseURL, AuthScheme auth, std::int64_t rateLimit) {
  Token = std::move(token);
  BaseURL = std::move(baseURL);
  Auth = auth;
  RateLimit = rateLimit;
}

// "auto" (also the empty text), "bearer" or "x-api-key", in any letter case; nothing for
// any other text.
std::optional<AuthScheme> parseAuthScheme(std::string_view name);

// True when the key has the shape of a JWT: three non-empty parts of base64url characters
// (letters, digits, "-" and "_") separated by two dots.
bool looksLikeJWT(std::string_view key);

// The scheme a request uses: Bearer or APIKey, Auto resolved by the key's shape.
AuthScheme effectiveAuthScheme(AuthScheme setting, std::string_view key);

// When a key that is a JWT expires: its payload's "exp" (seconds since the epoch, UTC).
// Nothing for a key that is no JWT, or whose payload holds no such number.
std::optional<common::Timestamp> keyExpiry(std::string_view key);

// Within this many days of its expiry, a run warns of the key in its log and on its card;
// --check warns within kKeyExpiryCheckDays.
inline constexpr int kKeyExpiryRunDays = 14;
inline constexpr int kKeyExpiryCheckDays = 30;

}  // namespace atera
