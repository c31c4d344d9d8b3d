// Cutting settings input into lines.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace settingsfile {

// The longest line accepted, in bytes before its line feed (a carriage return counts).
inline constexpr std::size_t kMaxLineLength = 65535;

// All lines of the input, cut at line feeds, each without one trailing carriage return.
// The text after the last line feed is a line when it is not empty. Fails on a read
// error or on a line longer than kMaxLineLength, without reading further.
common::Result<std::vector<std::string>> readLines(std::istream& reader);

}  // namespace settingsfile
