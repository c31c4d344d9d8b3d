// The non-template half of the JSON reader: parsing with a depth guard, the scalar rules and
// the error texts. Error texts name JSON kinds and member paths only, never the answer's
// content, because answers may carry anything.
#include "common/json/reader.hpp"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>

namespace common::json {
namespace {

using nlohmann::ordered_json;

// Finds the end of a string whose opening quote is just before `p`: the first quote not
// escaped by an odd run of backslashes. memchr keeps this fast on long texts.
const char* skipString(const char* p, const char* end) {
  const char* const start = p;
  while (p < end) {
    const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
    if (quote == nullptr) return end;
    const char* run = quote;
    while (run > start && run[-1] == '\\') --run;
    if ((quote - run) % 2 == 0) return quote + 1;
    p = quote + 1;
  }
  return end;
}

// Brackets outside strings, counted without parsing: enough to refuse a hostile nesting
// before anything recursive (our decoding, copying or printing a DOM) sees it. Malformed
// text is left to the parser.
bool nestedTooDeep(std::string_view text) {
  int depth = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    switch (*p++) {
      case '"':
        p = skipString(p, end);
        break;
      case '[':
      case '{':
        if (++depth > kMaxDepth) return true;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the "\uXXXX" escape at `at`, or -1 when there is none.
int escapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hexDigit(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The text with each escaped surrogate that has no partner ("\ud800" alone) written as
// U+FFFD, as most JSON readers take it, so that one odd character in a name does not cost
// the whole answer; nothing when the text has none.
std::optional<std::string> withLoneSurrogatesReplaced(std::string_view text) {
  std::string out;
  bool replaced = false;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    const int unit = escapedUnit(text, i);
    if (unit < 0) {
      ++i;  // an escape of another kind, "\\" among them: its second character is no escape
      continue;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      const int next = escapedUnit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;  // a pair: kept
        continue;
      }
    }
    if (high || low) {
      out.append(text.substr(copied, i - copied));
      out.append("\\ufffd");
      copied = i + 6;
      replaced = true;
    }
    i += 5;
  }
  if (!replaced) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

// nlohmann's messages start with "[json.exception.NAME.ID] " and a parse error may end with
// "; last read: '<input>'": keep the position and the reason, drop the input.
std::string shortened(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    const auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  const auto lastRead = what.find("; last read:");
  if (lastRead != std::string_view::npos) what = what.substr(0, lastRead);
  constexpr std::size_t kMaxLength = 200;
  return std::string(what.substr(0, kMaxLength));
}

bool mismatch(detail::DecodeError& error, std::string_view got, std::string_view want,
              std::string_view reason = {}) {
  error.got = got;
  error.want = want;
  error.reason = reason;
  return false;
}

std::string joinedPath(const std::vector<std::string>& innermostFirst) {
  std::string path;
  for (auto segment = innermostFirst.rbegin(); segment != innermostFirst.rend(); ++segment) {
    if (!path.empty() && segment->front() != '[') path.push_back('.');
    path += *segment;
  }
  return path;
}

}  // namespace

Result<ordered_json> parse(std::string_view text) {
  if (text.empty()) return fail("json: invalid JSON: empty text");
  if (nestedTooDeep(text)) return fail("json: invalid JSON: nested deeper than {} levels", kMaxDepth);
  try {
    return ordered_json::parse(text.begin(), text.end());
  } catch (const ordered_json::parse_error& e) {
    if (const auto repaired = withLoneSurrogatesReplaced(text)) return parse(*repaired);
    return fail("json: invalid JSON: {}", shortened(e.what()));
  } catch (const ordered_json::out_of_range&) {
    // A number too large for a double: nlohmann's message quotes it, so it is not kept.
    return fail("json: invalid JSON: number out of range");
  } catch (const std::exception& e) {
    return fail("json: invalid JSON: {}", shortened(e.what()));
  }
}

namespace detail {

std::string_view kindOf(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::null:
      return "null";
    case ordered_json::value_t::object:
      return "object";
    case ordered_json::value_t::array:
      return "array";
    case ordered_json::value_t::string:
      return "string";
    case ordered_json::value_t::boolean:
      return "boolean";
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

Error decodeFailure(const DecodeError& error) {
  std::string message;
  if (error.path.empty()) {
    message = fmt::format("json: cannot decode {} into value of type {}", error.got, error.want);
  } else {
    message = fmt::format("json: cannot decode {} into field \"{}\" of type {}", error.got,
                          joinedPath(error.path), error.want);
  }
  if (!error.reason.empty()) fmt::format_to(std::back_inserter(message), " ({})", error.reason);
  return Error(std::move(message));
}

bool decodeScalar(const ordered_json& value, std::int64_t& into, DecodeError& error) {
  switch (value.type()) {
    case ordered_json::value_t::null:
      return true;
    case ordered_json::value_t::number_integer:
      into = *value.get_ptr<const ordered_json::number_integer_t*>();
      return true;
    case ordered_json::value_t::number_unsigned: {
      const auto number = *value.get_ptr<const ordered_json::number_unsigned_t*>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return mismatch(error, "number outside the 64-bit range", "integer");
      }
      into = static_cast<std::int64_t>(number);
      return true;
    }
    case ordered_json::value_t::number_float: {
      // The parser turns integers too large for 64 bits into floats, too.
      const double number = *value.get_ptr<const ordered_json::number_float_t*>();
      if (std::trunc(number) == number && std::fabs(number) >= 0x1p63) {
        return mismatch(error, "number outside the 64-bit range", "integer");
      }
      return mismatch(error, "number with a fraction or exponent", "integer");
    }
    default:
      return mismatch(error, kindOf(value), "integer");
  }
}

bool decodeScalar(const ordered_json& value, double& into, DecodeError& error) {
  switch (value.type()) {
    case ordered_json::value_t::null:
      return true;
    case ordered_json::value_t::number_integer:
      into = static_cast<double>(*value.get_ptr<const ordered_json::number_integer_t*>());
      return true;
    case ordered_json::value_t::number_unsigned:
      into = static_cast<double>(*value.get_ptr<const ordered_json::number_unsigned_t*>());
      return true;
    case ordered_json::value_t::number_float:
      into = *value.get_ptr<const ordered_json::number_float_t*>();
      return true;
    default:
      return mismatch(error, kindOf(value), "float");
  }
}

bool decodeScalar(const ordered_json& value, bool& into, DecodeError& error) {
  if (value.is_null()) return true;
  if (!value.is_boolean()) return mismatch(error, kindOf(value), "boolean");
  into = *value.get_ptr<const ordered_json::boolean_t*>();
  return true;
}

bool decodeScalar(const ordered_json& value, std::string& into, DecodeError& error) {
  if (value.is_null()) return true;
  if (!value.is_string()) return mismatch(error, kindOf(value), "string");
  into = *value.get_ptr<const ordered_json::string_t*>();
  return true;
}

bool decodeScalar(const ordered_json& value, Timestamp& into, DecodeError& error) {
  if (value.is_null()) return true;
  if (!value.is_string()) return mismatch(error, kindOf(value), "timestamp");
  auto parsed = Timestamp::parseRFC3339(*value.get_ptr<const ordered_json::string_t*>());
  // The parser's own message may quote the text, so it is not passed on.
  if (!parsed) return mismatch(error, "string", "timestamp", "not RFC 3339 with a zone designator");
  into = std::move(*parsed);
  return true;
}

bool decodeScalar(const ordered_json& value, ordered_json& into, DecodeError&) {
  // A dynamic value takes whatever came, null included.
  into = value;
  return true;
}

}  // namespace detail
}  // namespace common::json
