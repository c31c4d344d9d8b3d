// Template part of the JSON reader (included by reader.hpp): walks a parsed value into the
// members of a record through its field table.
#pragma once

#include <fmt/format.h>

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json/event_reader.hpp"
#include "common/json/field_index.hpp"

namespace common::json {
namespace detail {

// What a failed decode found; the path is gathered on the way back up, so decoding that
// succeeds never allocates for it.
struct DecodeError {
  std::string_view got;           // the JSON kind found ("string", "number", ...)
  std::string_view want;          // the type expected ("integer", "list", ...)
  std::string_view reason;        // more about the failure, or empty
  std::vector<std::string> path;  // innermost first: "Modified", "[3]", "items"
};

// The error text for a failed decode.
Error decodeFailure(const DecodeError& error);

bool decodeScalar(const nlohmann::ordered_json& value, std::int64_t& into, DecodeError& error);
bool decodeScalar(const nlohmann::ordered_json& value, double& into, DecodeError& error);
bool decodeScalar(const nlohmann::ordered_json& value, bool& into, DecodeError& error);
bool decodeScalar(const nlohmann::ordered_json& value, std::string& into, DecodeError& error);
bool decodeScalar(const nlohmann::ordered_json& value, Timestamp& into, DecodeError& error);
bool decodeScalar(const nlohmann::ordered_json& value, nlohmann::ordered_json& into, DecodeError& error);

// The JSON kind of a value, as error texts name it.
std::string_view kindOf(const nlohmann::ordered_json& value);

template <class T>
bool decodeInto(const nlohmann::ordered_json& value, T& into, DecodeError& error);

template <Record R, std::size_t I>
bool decodeField(const nlohmann::ordered_json& value, R& into, DecodeError& error) {
  constexpr auto field = std::get<I>(R::fields());
  if (decodeInto(value, into.*field.member, error)) return true;
  error.path.emplace_back(field.json);
  return false;
}

template <Record R>
using FieldDecoder = bool (*)(const nlohmann::ordered_json&, R&, DecodeError&);

template <Record R, std::size_t... I>
constexpr std::array<FieldDecoder<R>, sizeof...(I)> makeFieldDecoders(std::index_sequence<I...>) {
  return {&decodeField<R, I>...};
}

template <Record R>
inline constexpr auto fieldDecoders = makeFieldDecoders<R>(std::make_index_sequence<fieldCount<R>>{});

template <Record R>
bool decodeRecord(const nlohmann::ordered_json& value, R& into, DecodeError& error) {
  if (value.is_null()) return true;
  if (!value.is_object()) {
    error.got = kindOf(value);
    error.want = "object";
    return false;
  }
  std::size_t expected = 0;
  // Members in document order, so a later one that maps to the same field wins.
  for (const auto& [key, member] : value.get_ref<const nlohmann::ordered_json::object_t&>()) {
    const int i = fieldIndex<R>.find(key, expected);
    if (i < 0) continue;
    expected = static_cast<std::size_t>(i) + 1;
    if (!fieldDecoders<R>[static_cast<std::size_t>(i)](member, into, error)) return false;
  }
  return true;
}

template <class T, class A>
bool decodeVector(const nlohmann::ordered_json& value, std::vector<T, A>& into, DecodeError& error) {
  if (value.is_null()) {
    into.clear();
    return true;
  }
  if (!value.is_array()) {
    error.got = kindOf(value);
    error.want = "list";
    return false;
  }
  const auto& elements = value.get_ref<const nlohmann::ordered_json::array_t&>();
  std::vector<T, A> items;
  items.reserve(elements.size());
  for (const auto& element : elements) {
    // Each element starts from a default value, so a null element stays default.
    T item{};
    if (!decodeInto(element, item, error)) {
      // Formatted rather than concatenated: GCC 12 at -O3 warns falsely on "[" + std::string.
      error.path.push_back(fmt::format("[{}]", items.size()));
      return false;
    }
    items.push_back(std::move(item));
  }
  into = std::move(items);
  return true;
}

template <class T>
bool decodeInto(const nlohmann::ordered_json& value, T& into, DecodeError& error) {
  if constexpr (Record<T>) {
    return decodeRecord(value, into, error);
  } else if constexpr (isVector<T>) {
    return decodeVector(value, into, error);
  } else {
    static_assert(Scalar<T>, "unsupported member type for the JSON reader");
    return decodeScalar(value, into, error);
  }
}

}  // namespace detail

template <class T>
Status decodeValue(const nlohmann::ordered_json& value, T& into) {
  // Decoding into a copy is what lets a failure leave `into` as it was.
  T decoded = into;
  detail::DecodeError error;
  if (!detail::decodeInto(value, decoded, error)) return fail(detail::decodeFailure(error));
  into = std::move(decoded);
  return {};
}

template <class T>
Status decode(std::string_view text, T& into) {
  if constexpr (detail::eventDecodable<T>()) {
    // The fast path, straight from the parser's events; anything it does not take on
    // goes through the tree below, which words every error.
    T decoded = into;
    if (!text.empty() && detail::decodeEvents(text, &decoded, detail::valueOps<T>())) {
      into = std::move(decoded);
      return {};
    }
  }
  auto value = parse(text);
  if (!value) return fail(std::move(value.error()));
  return decodeValue(*value, into);
}

}  // namespace common::json
