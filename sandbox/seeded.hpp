// A small deterministic random source (splitmix64), so the demo and generated data sets are
// the same on every run and every machine.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sandbox {

class Seeded {
 public:
  explicit Seeded(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number from 0 to bound - 1.
  std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : next() % bound; }
  template <typename T>
  const T& pick(std::span<const T> items) {
    return items[below(items.size())];
  }
  // Lower-case hexadecimal in the 8-4-4-4-12 form of a GUID.
  std::string guid();
  // `count` characters from A-Z and 0-9.
  std::string serial(std::size_t count);

 private:
  std::uint64_t state_;
};

}  // namespace sandbox
