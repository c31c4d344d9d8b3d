// ASCII text as the services and the HTTP layer read it: letter case, blanks and decimal
// digits, whatever the locale, so that a result never depends on the machine it runs on.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace common {

inline std::string asciiLowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// HTTP's optional white space around a header's value: space and tab.
inline constexpr std::string_view kSpaceAndTab = " \t";
// White space as C's isspace has it in the "C" locale.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// `text` without the characters of `blanks` at its start, at its end, or at both.
constexpr std::string_view trimmedStart(std::string_view text, std::string_view blanks = kSpaceAndTab) {
  const std::size_t first = text.find_first_not_of(blanks);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}
constexpr std::string_view trimmedEnd(std::string_view text, std::string_view blanks = kSpaceAndTab) {
  const std::size_t last = text.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}
constexpr std::string_view trimmed(std::string_view text, std::string_view blanks = kSpaceAndTab) {
  return trimmedEnd(trimmedStart(text, blanks), blanks);
}

// A control character that a header's value or a log line cannot hold as it is: every C0
// character but tab, and DEL.
constexpr bool isControlButTab(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// An ASCII letter or digit, as Salesforce ids and instance names are made of.
constexpr bool isAsciiAlphanumeric(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether `text` is one or more ASCII digits and nothing else.
constexpr bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// The number that `text` writes in ASCII digits alone (no sign, no blank); nothing when it
// is anything else or larger than an int64 holds.
inline std::optional<std::int64_t> parseDigits(std::string_view text) {
  if (!allDigits(text)) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace common
