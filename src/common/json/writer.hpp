// Writing records as JSON through their field tables.
//
// Every member in declared order under its JSON name, empty and zero ones included; no
// white space; integers in decimal; floats in the shortest form that reads back the same,
// in exponent form only below 1e-6 and from 1e21 on ("1e-7", "1e+21"), a non-finite float
// failing the encoding; timestamps as RFC 3339 (fraction only when not zero, "Z" or
// +hh:mm); in text, < > & U+2028 U+2029 as \u003c \u003e \u0026 \u2028 \u2029, \" \\ \n \r
// \t, other control characters as \u00XX (lower-case hex), invalid UTF-8 bytes as \ufffd,
// everything else as plain UTF-8.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json/fields.hpp"
#include "common/timestamp.hpp"

namespace common::json {

// Encodes any supported value (a record, a vector, a scalar, an ordered_json).
template <class T>
Result<std::string> encode(const T& value);

// Primitives, also used by writers of dynamic values (the Salesforce record body).
void appendString(std::string& out, std::string_view text);
Status appendDouble(std::string& out, double value);
// Writes a DOM value; objects in their stored order.
Status appendValue(std::string& out, const nlohmann::ordered_json& value);

}  // namespace common::json

#include "common/json/writer_impl.hpp"
