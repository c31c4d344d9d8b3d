// The non-template half of the printer. The printed form is part of the log's wording (a
// failed upsert prints the whole record), so floats take exactly the form of Go's %v:
// shortest digits, exponent form from 1e+06 on and below 1e-04.
#include "common/json/printer.hpp"

#include <charconv>
#include <cmath>
#include <exception>

namespace common::json {

std::string printedDouble(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char buffer[64];
  // Shortest digits in exponent form first: the exponent decides the form.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = scientific.find('e');
  int exponent = 0;
  std::from_chars(scientific.data() + e + 2, scientific.data() + scientific.size(), exponent);
  if (scientific[e + 1] == '-') exponent = -exponent;
  if (exponent < -4 || exponent >= 6) return std::string(scientific);
  result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

namespace detail {

void appendPrintedScalar(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendPrintedScalar(std::string& out, double value) { out += printedDouble(value); }

void appendPrintedScalar(std::string& out, bool value) { out += value ? "true" : "false"; }

void appendPrintedScalar(std::string& out, const std::string& value) { out += value; }

void appendPrintedScalar(std::string& out, const Timestamp& value) { out += value.printed(); }

void appendPrintedScalar(std::string& out, const nlohmann::ordered_json& value) {
  // Printing is for log lines: invalid UTF-8 is replaced rather than allowed to throw.
  try {
    out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    out += "<unprintable>";
  }
}

}  // namespace detail
}  // namespace common::json
