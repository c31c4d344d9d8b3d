// Decoding records straight from the parser's events, without a document tree: the reader's
// fast path for large answers (an agent listing page is 50 records of 51 members).
//
// It succeeds only where the tree-based reader would succeed with the same result: it gives
// up (returns false) on anything unusual - text that is not well-formed, a type that does
// not fit, a member that maps to a field already set in the same object - and the caller
// then decodes through the tree, which gives the exact result or error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json/field_index.hpp"
#include "common/json/fields.hpp"
#include "common/timestamp.hpp"

namespace common::json::detail {

class EventDecoder;

// What a value of one C++ type does with each event; false means "give up".
struct ValueOps {
  bool (*null)(void* target);
  bool (*boolean)(void* target, bool value);
  bool (*integer)(void* target, std::int64_t value);
  bool (*unsignedInteger)(void* target, std::uint64_t value);
  bool (*floating)(void* target, double value);
  bool (*string)(void* target, std::string& value);
  bool (*startObject)(EventDecoder& decoder, void* target);
  bool (*startArray)(EventDecoder& decoder, void* target);
};

// How the members of one record type are found and reached.
struct RecordOps {
  int (*find)(std::string_view key, std::size_t expected);  // field number, -1 for none
  void* (*member)(void* record, int field);
  const ValueOps* (*memberOps)(int field);
};

// How the elements of one vector type are appended.
struct VectorOps {
  void* (*append)(void* vector);  // a default element at the end
  const ValueOps* elementOps;
};

// Runs the parser over `text` into the value at `target`. True when the whole text was
// decoded; false when the caller must decode through the tree.
bool decodeEvents(std::string_view text, void* target, const ValueOps& ops);

class EventDecoder {
 public:
  explicit EventDecoder(void* root, const ValueOps& rootOps) : pending_{root, &rootOps} {
    frames_.reserve(16);
  }

  // Called by a record's or a vector's startObject / startArray.
  bool pushRecord(void* record, const RecordOps& ops);
  bool pushVector(void* vector, const VectorOps& ops);

  // The parser's event interface.
  using Json = nlohmann::ordered_json;
  bool null();
  bool boolean(bool value);
  bool number_integer(Json::number_integer_t value);
  bool number_unsigned(Json::number_unsigned_t value);
  bool number_float(Json::number_float_t value, const Json::string_t& text);
  bool string(Json::string_t& value);
  bool binary(Json::binary_t& value);
  bool start_object(std::size_t elements);
  bool key(Json::string_t& name);
  bool end_object();
  bool start_array(std::size_t elements);
  bool end_array();
  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::detail::exception& error);

 private:
  struct Target {
    void* value = nullptr;
    const ValueOps* ops = nullptr;
  };
  struct Frame {
    void* value;
    const RecordOps* record;  // one of these two
    const VectorOps* vector;
    std::uint64_t fieldsSet = 0;
    std::size_t expected = 0;
  };

  // Where the next value goes; empty while an unknown member's value is skipped.
  Target next();
  // Consumes one scalar of a skipped member; true when it was one.
  bool skipScalar();
  // Whether one more opening bracket would nest deeper than the reader allows.
  bool tooDeep() const;

  std::vector<Frame> frames_;
  Target pending_;         // the value named by the last key (or the root)
  bool skipping_ = false;  // inside the value of an unknown member
  std::size_t skipDepth_ = 0;
};

template <class T>
struct IsDynamic : std::is_same<T, nlohmann::ordered_json> {};

// Whether events can decode T: no dynamic value anywhere in it (those keep the tree's own
// handling of duplicate names) and at most 64 fields per record (one bit each).
template <class T>
constexpr bool eventDecodable();

template <class R, std::size_t... I>
constexpr bool recordEventDecodable(std::index_sequence<I...>) {
  return (
      eventDecodable<std::remove_cvref_t<decltype(std::declval<R&>().*std::get<I>(R::fields()).member)>>() &&
      ...);
}

template <class T>
constexpr bool eventDecodable() {
  if constexpr (Record<T>) {
    constexpr std::size_t count = std::tuple_size_v<decltype(T::fields())>;
    if constexpr (count > 64) {
      return false;
    } else {
      return recordEventDecodable<T>(std::make_index_sequence<count>{});
    }
  } else if constexpr (isVector<T>) {
    return eventDecodable<typename T::value_type>();
  } else {
    return !IsDynamic<T>::value;
  }
}

template <class T>
const ValueOps& valueOps();

template <Record R>
const RecordOps& recordOps();

template <class R, std::size_t I>
void* memberAt(void* record) {
  constexpr auto field = std::get<I>(R::fields());  // built at compile time, not per member
  return &(static_cast<R*>(record)->*field.member);
}

template <class R, std::size_t I>
const ValueOps* memberOpsAt() {
  using Member = std::remove_cvref_t<decltype(std::declval<R&>().*std::get<I>(R::fields()).member)>;
  return &valueOps<Member>();
}

template <class R, std::size_t... I>
const RecordOps& makeRecordOps(std::index_sequence<I...>) {
  static constexpr void* (*members[])(void*) = {&memberAt<R, I>...};
  static constexpr const ValueOps* (*memberOps[])() = {&memberOpsAt<R, I>...};
  static const RecordOps ops{
      [](std::string_view key, std::size_t expected) { return fieldIndex<R>.find(key, expected); },
      [](void* record, int field) { return members[field](record); },
      [](int field) { return memberOps[field](); }};
  return ops;
}

template <Record R>
const RecordOps& recordOps() {
  return makeRecordOps<R>(std::make_index_sequence<fieldCount<R>>{});
}

template <class V>
const VectorOps& vectorOps() {
  static const VectorOps ops{[](void* vector) -> void* { return &static_cast<V*>(vector)->emplace_back(); },
                             &valueOps<typename V::value_type>()};
  return ops;
}

// The acceptance rules of decodeScalar, event by event: anything they would refuse gives up.
template <class T>
const ValueOps& valueOps() {
  static const ValueOps ops{
      []([[maybe_unused]] void* target) {
        if constexpr (isVector<T>) static_cast<T*>(target)->clear();  // a null list becomes empty
        return true;                                                  // anything else stays
      },
      []([[maybe_unused]] void* target, [[maybe_unused]] bool value) {
        if constexpr (std::is_same_v<T, bool>) {
          *static_cast<T*>(target) = value;
          return true;
        }
        return false;
      },
      []([[maybe_unused]] void* target, [[maybe_unused]] std::int64_t value) {
        if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
          *static_cast<T*>(target) = static_cast<T>(value);
          return true;
        }
        return false;
      },
      []([[maybe_unused]] void* target, [[maybe_unused]] std::uint64_t value) {
        if constexpr (std::is_same_v<T, std::int64_t>) {
          if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
          *static_cast<T*>(target) = static_cast<std::int64_t>(value);
          return true;
        } else if constexpr (std::is_same_v<T, double>) {
          *static_cast<T*>(target) = static_cast<double>(value);
          return true;
        }
        return false;
      },
      []([[maybe_unused]] void* target, [[maybe_unused]] double value) {
        if constexpr (std::is_same_v<T, double>) {
          *static_cast<T*>(target) = value;
          return true;
        }
        return false;
      },
      []([[maybe_unused]] void* target, [[maybe_unused]] std::string& value) {
        if constexpr (std::is_same_v<T, std::string>) {
          *static_cast<T*>(target) = std::move(value);
          return true;
        } else if constexpr (std::is_same_v<T, Timestamp>) {
          auto parsed = Timestamp::parseRFC3339(value);
          if (!parsed) return false;
          *static_cast<T*>(target) = std::move(*parsed);
          return true;
        }
        return false;
      },
      []([[maybe_unused]] EventDecoder& decoder, [[maybe_unused]] void* target) {
        if constexpr (Record<T>) return decoder.pushRecord(target, recordOps<T>());
        return false;
      },
      []([[maybe_unused]] EventDecoder& decoder, [[maybe_unused]] void* target) {
        if constexpr (isVector<T>) {
          static_cast<T*>(target)->clear();
          return decoder.pushVector(target, vectorOps<T>());
        }
        return false;
      }};
  return ops;
}

}  // namespace common::json::detail
