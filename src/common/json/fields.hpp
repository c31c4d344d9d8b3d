// Field tables: how a wire record declares its members once for reading, writing and printing.
//
// A record is a plain struct with a static `fields()` function that lists its members in
// declared order, each with its member name (used when the record is printed) and its
// JSON name (used on the wire):
//
//   struct HardwareDisk {
//     std::string Drive;
//     double Free = 0;
//     static constexpr auto fields() {
//       return std::tuple{common::json::field("Drive", &HardwareDisk::Drive),
//                         common::json::field("Free", &HardwareDisk::Free)};
//     }
//   };
//
// Member types the reader, writer and printer understand: std::int64_t, double, bool,
// std::string, common::Timestamp, nlohmann::ordered_json (any JSON value, taken as it comes),
// std::vector of any of these, and nested records.
#pragma once

#include <concepts>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace common {
class Timestamp;
}

namespace common::json {

template <class Record, class Member>
struct Field {
  std::string_view name;  // the member's name
  std::string_view json;  // its JSON name
  Member Record::*member;
};

// A field whose JSON name is its member name.
template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view name, Member Record::*member) {
  return {name, name, member};
}
// A field whose JSON name differs from its member name.
template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view name, std::string_view json, Member Record::*member) {
  return {name, json, member};
}

template <class T>
concept Record = requires {
  T::fields();
};

// The member types that are one value each; the reader, writer and printer know them all.
template <class T>
concept Scalar = std::same_as<T, std::int64_t> || std::same_as<T, double> || std::same_as<T, bool> ||
    std::same_as<T, std::string> || std::same_as<T, Timestamp> || std::same_as<T, nlohmann::ordered_json>;

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
inline constexpr bool isVector = IsVector<T>::value;

// Calls fn(field) for every field of Record R, in declared order.
template <Record R, class Fn>
constexpr void forEachField(Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, R::fields());
}

}  // namespace common::json
