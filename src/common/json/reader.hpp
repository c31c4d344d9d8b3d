// Reading JSON answers into records through their field tables.
//
// Rules: the text must be exactly one well-formed JSON value (an empty text fails, and a
// text that is not well-formed fails before anything is stored); object members are
// matched to JSON names without regard to letter case (an exact match is preferred);
// unknown members are ignored; an absent or null member leaves the value as it was, and
// a null list becomes empty; a JSON type that does not fit fails the whole decode (text or
// a boolean for an integer, a fraction or exponent for an integer, an integer outside the
// signed 64-bit range, a number for text, an object for a list, ...); a timestamp must be
// RFC 3339 text with a zone designator. Nesting deeper than kMaxDepth fails.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/error.hpp"
#include "common/json/fields.hpp"
#include "common/timestamp.hpp"

namespace common::json {

inline constexpr int kMaxDepth = 512;

// Parses text into a DOM (document order kept). Fails on empty or malformed text and on
// nesting deeper than kMaxDepth. Never throws.
Result<nlohmann::ordered_json> parse(std::string_view text);

// Decodes the text into `into`, starting from its current values. On failure `into` is
// left exactly as it was. T is any supported member type: a record, a vector, a scalar.
template <class T>
Status decode(std::string_view text, T& into);

// Decodes an already parsed value into `into`, with the same rules.
template <class T>
Status decodeValue(const nlohmann::ordered_json& value, T& into);

}  // namespace common::json

#include "common/json/reader_impl.hpp"
