// Finding a record's field by a member name: exact spelling first, else without regard to
// letter case. Shared by the tree-based and the event-based reader.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "common/json/fields.hpp"

namespace common::json::detail {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// FNV-1a over the ASCII-lower-cased bytes, so names that differ only in case hash alike.
constexpr std::uint64_t foldedHash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(asciiLower(c));
    hash *= 1099511628211ULL;
  }
  return hash;
}

template <Record R>
inline constexpr std::size_t fieldCount = std::tuple_size_v<decltype(R::fields())>;

// A record's JSON names in a small open-addressing table keyed by their folded hash, built
// at compile time. Lookup tries the expected position first: services usually send members
// in the order the record declares them.
template <Record R>
class FieldIndex {
 public:
  static constexpr std::size_t kCount = fieldCount<R>;

  constexpr FieldIndex() {
    std::size_t i = 0;
    forEachField<R>([&](const auto& field) {
      names_[i] = field.json;
      const std::uint64_t hash = foldedHash(field.json);
      std::size_t slot = hash & (kSlots - 1);
      while (slots_[slot] != 0) slot = (slot + 1) & (kSlots - 1);
      slots_[slot] = static_cast<std::uint16_t>(i + 1);
      hashes_[slot] = hash;
      ++i;
    });
  }

  // The field for a member name: the exact match if there is one, else the first field
  // (in declared order) that matches without regard to case; -1 when none does.
  constexpr int find(std::string_view key, std::size_t expected) const {
    if (expected < kCount && names_[expected] == key) return static_cast<int>(expected);
    const std::uint64_t hash = foldedHash(key);
    int folded = -1;
    for (std::size_t slot = hash & (kSlots - 1); slots_[slot] != 0; slot = (slot + 1) & (kSlots - 1)) {
      if (hashes_[slot] != hash) continue;
      const int i = slots_[slot] - 1;
      if (names_[i] == key) return i;
      if (equalsIgnoringCase(names_[i], key) && (folded < 0 || i < folded)) folded = i;
    }
    return folded;
  }

 private:
  static_assert(kCount < 0xFFFF, "too many fields for the index");
  static constexpr std::size_t kSlots = std::bit_ceil(kCount * 2 + 1);
  std::array<std::string_view, kCount> names_{};
  std::array<std::uint64_t, kSlots> hashes_{};
  std::array<std::uint16_t, kSlots> slots_{};  // field number + 1; 0 marks a free slot
};

template <Record R>
inline constexpr FieldIndex<R> fieldIndex{};

}  // namespace common::json::detail
