// What every fuzz target shares: the input as text, and diagnostic lines kept off the
// terminal so that libFuzzer's own output stays readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "common/log.hpp"

namespace fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline void silenceLogs() {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  common::diag::setOutput(sink);
  common::log::setOutput(sink);
}

}  // namespace fuzz
