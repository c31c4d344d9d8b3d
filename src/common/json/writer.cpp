// The non-template half of the JSON writer. The text escapes are the HTML-safe ones, so a
// value can sit inside a web page or a Teams card without being read as markup; invalid
// UTF-8 becomes U+FFFD byte by byte rather than failing, because the text came from a
// service and a single bad byte must not lose the whole record.
#include "common/json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "common/json/printer.hpp"

namespace common::json {
namespace {

using nlohmann::ordered_json;

// ASCII bytes written as they are: printable, and neither a JSON nor an HTML special.
constexpr std::array<bool, 128> kPlainAscii = [] {
  std::array<bool, 128> plain{};
  for (int c = 0x20; c < 128; ++c) plain[static_cast<std::size_t>(c)] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

constexpr bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at the start of `s` (its first byte is at
// least 0x80), or 0 when it is not one: overlong forms, surrogates and code points past
// U+10FFFF are not.
std::size_t utf8SequenceLength(const unsigned char* s, std::size_t available) {
  const unsigned char lead = s[0];
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (available < length) return 0;
  if (s[1] < low || s[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(s[i])) return 0;
  }
  return length;
}

void appendEscapedAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  out.push_back('"');
  std::size_t plainFrom = 0;  // start of the run not yet copied
  std::size_t i = 0;
  auto flush = [&] { out.append(text.data() + plainFrom, i - plainFrom); };
  while (i < size) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      if (kPlainAscii[c]) {
        ++i;
        continue;
      }
      flush();
      appendEscapedAscii(out, c);
      plainFrom = ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(bytes + i, size - i);
    if (length == 0) {
      flush();
      out += "\\ufffd";
      plainFrom = ++i;
      continue;
    }
    // U+2028 and U+2029 end a line in JavaScript.
    if (length == 3 && c == 0xE2 && bytes[i + 1] == 0x80 && (bytes[i + 2] & 0xFE) == 0xA8) {
      flush();
      out += bytes[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      plainFrom = i += 3;
      continue;
    }
    i += length;
  }
  flush();
  out.push_back('"');
}

Status appendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) return fail("json: unsupported value: {}", printedDouble(value));
  const double magnitude = std::fabs(value);
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::size_t length = static_cast<std::size_t>(result.ptr - buffer);
  // to_chars writes at least two exponent digits; a negative exponent is written with
  // as few as it needs ("1e-7"), a positive one keeps them ("1e+21").
  if (exponent && length >= 4 && buffer[length - 4] == 'e' && buffer[length - 3] == '-' &&
      buffer[length - 2] == '0') {
    buffer[length - 2] = buffer[length - 1];
    --length;
  }
  out.append(buffer, length);
  return {};
}

Status appendValue(std::string& out, const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::null:
      out += "null";
      return {};
    case ordered_json::value_t::boolean:
      out += *value.get_ptr<const ordered_json::boolean_t*>() ? "true" : "false";
      return {};
    case ordered_json::value_t::number_integer:
      return detail::appendEncodedScalar(out, *value.get_ptr<const ordered_json::number_integer_t*>());
    case ordered_json::value_t::number_unsigned: {
      char buffer[24];
      const auto result = std::to_chars(buffer, buffer + sizeof buffer,
                                        *value.get_ptr<const ordered_json::number_unsigned_t*>());
      out.append(buffer, result.ptr);
      return {};
    }
    case ordered_json::value_t::number_float:
      return appendDouble(out, *value.get_ptr<const ordered_json::number_float_t*>());
    case ordered_json::value_t::string:
      appendString(out, *value.get_ptr<const ordered_json::string_t*>());
      return {};
    case ordered_json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : *value.get_ptr<const ordered_json::array_t*>()) {
        if (!first) out.push_back(',');
        first = false;
        if (auto status = appendValue(out, element); !status) return status;
      }
      out.push_back(']');
      return {};
    }
    case ordered_json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : *value.get_ptr<const ordered_json::object_t*>()) {
        if (!first) out.push_back(',');
        first = false;
        appendString(out, key);
        out.push_back(':');
        if (auto status = appendValue(out, member); !status) return status;
      }
      out.push_back('}');
      return {};
    }
    default:
      return fail("json: unsupported value: {}", value.type_name());
  }
}

namespace detail {

Status appendEncodedScalar(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
  return {};
}

Status appendEncodedScalar(std::string& out, double value) { return appendDouble(out, value); }

Status appendEncodedScalar(std::string& out, bool value) {
  out += value ? "true" : "false";
  return {};
}

Status appendEncodedScalar(std::string& out, const std::string& value) {
  appendString(out, value);
  return {};
}

Status appendEncodedScalar(std::string& out, const Timestamp& value) {
  auto text = value.formatRFC3339();
  if (!text) return fail("json: cannot encode timestamp: {}", text.error());
  out.push_back('"');
  out += *text;
  out.push_back('"');
  return {};
}

Status appendEncodedScalar(std::string& out, const ordered_json& value) { return appendValue(out, value); }

}  // namespace detail
}  // namespace common::json
