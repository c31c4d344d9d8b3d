// Template part of the JSON writer (included by writer.hpp): walks a value through its
// field table and writes it.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <vector>

namespace common::json {
namespace detail {

Status appendEncodedScalar(std::string& out, std::int64_t value);
Status appendEncodedScalar(std::string& out, double value);
Status appendEncodedScalar(std::string& out, bool value);
Status appendEncodedScalar(std::string& out, const std::string& value);
Status appendEncodedScalar(std::string& out, const Timestamp& value);
Status appendEncodedScalar(std::string& out, const nlohmann::ordered_json& value);

// Recurses through nested records and lists, appending to one shared buffer. A record with a = 1
// and b = [2, 3] gives {"a":1,"b":[2,3]}. On failure the text written so far stays in out, so the
// caller must drop it.
template <class T>
Status appendEncoded(std::string& out, const T& value) {
  if constexpr (Record<T>) {
    out.push_back('{');
    Status status;
    bool first = true;
    forEachField<T>([&](const auto& field) {
      // Returning here leaves only the lambda, not the walk over the fields; the check makes later
      // fields write nothing and keeps the first error from being overwritten.
      if (!status) return;
      if (!first) out.push_back(',');
      first = false;
      appendString(out, field.json);
      out.push_back(':');
      status = appendEncoded(out, value.*field.member);
    });
    if (!status) return status;
    out.push_back('}');
    return {};
  } else if constexpr (isVector<T>) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(',');
      first = false;
      if (auto status = appendEncoded(out, element); !status) return status;
    }
    out.push_back(']');
    return {};
  } else {
    // Overload resolution alone would convert silently: a raw pointer, for one, would be written
    // as a bool.
    static_assert(Scalar<T>, "unsupported member type for the JSON writer");
    return appendEncodedScalar(out, value);
  }
}

}  // namespace detail

template <class T>
Result<std::string> encode(const T& value) {
  std::string out;
  // The partial text dies with the local out; the caller gets either the whole text or the error.
  if (auto status = detail::appendEncoded(out, value); !status) return fail(std::move(status.error()));
  return out;
}

}  // namespace common::json
