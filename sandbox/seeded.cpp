/*
 * Builds GUID-shaped and serial strings from the seeded stream, so the same seed and order of
 * calls give the same text.
 */
#include "sandbox/seeded.hpp"

#include <fmt/format.h>

namespace sandbox {

std::string Seeded::guid() {
  const std::uint64_t a = next();
  const std::uint64_t b = next();
  // The fixed 4 marks version 4; 0x8000 over 14 random bits makes the fourth group start with 8,
  // 9, a or b.
  return fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xffff, a & 0xfff,
                     0x8000 | ((b >> 48) & 0x3fff), b & 0xffffffffffffULL);
}

std::string Seeded::serial(std::size_t count) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789";
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out += kAlphabet[below(kAlphabet.size())];
  return out;
}

}  // namespace sandbox
