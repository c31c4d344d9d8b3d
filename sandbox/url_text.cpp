/*
 * Decodes percent escapes in one pass, and splits a form body at "&" into pairs whose names and
 * values go through the same decoder. A pair that fails to decode is dropped and the rest of the
 * form is still read.
 */
#include "sandbox/url_text.hpp"

namespace sandbox {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plusIsBlank) {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: "%4" at the end is refused, while "%2F" gives 2 * 16
      // + 15 = 47, a "/".
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::map<std::string, std::string> parseForm(std::string_view body) {
  std::map<std::string, std::string> form;
  std::size_t at = 0;
  while (at <= body.size()) {
    // Without a further "&" the pair runs to the end, and `at` then passes the size, which ends
    // the loop.
    const std::size_t amp = std::min(body.find('&', at), body.size());
    const std::string_view pair = body.substr(at, amp - at);
    at = amp + 1;
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // Splitting comes before decoding, so an escaped "=" or "&" stays part of its value.
    const auto name = percentDecode(pair.substr(0, eq), true);
    const auto value = percentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (name && value) form.emplace(*name, *value);
  }
  return form;
}

}  // namespace sandbox
