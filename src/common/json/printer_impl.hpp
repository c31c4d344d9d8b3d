// Template part of the printer (included by printer.hpp): walks a value through its field
// table and writes its printed form.
#pragma once

#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/timestamp.hpp"

namespace common::json {
namespace detail {

void appendPrintedScalar(std::string& out, std::int64_t value);
void appendPrintedScalar(std::string& out, double value);
void appendPrintedScalar(std::string& out, bool value);
void appendPrintedScalar(std::string& out, const std::string& value);
void appendPrintedScalar(std::string& out, const Timestamp& value);
void appendPrintedScalar(std::string& out, const nlohmann::ordered_json& value);

template <class T>
void appendPrinted(std::string& out, const T& value) {
  if constexpr (Record<T>) {
    out.push_back('{');
    bool first = true;
    forEachField<T>([&](const auto& field) {
      if (!first) out.push_back(' ');
      first = false;
      out += field.name;
      out.push_back(':');
      appendPrinted(out, value.*field.member);
    });
    out.push_back('}');
  } else if constexpr (isVector<T>) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(' ');
      first = false;
      appendPrinted(out, element);
    }
    out.push_back(']');
  } else {
    static_assert(Scalar<T>, "unsupported member type for the printer");
    appendPrintedScalar(out, value);
  }
}

}  // namespace detail

template <class T>
std::string printed(const T& value) {
  std::string out;
  detail::appendPrinted(out, value);
  return out;
}

}  // namespace common::json
