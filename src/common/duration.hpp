// Durations as the run prints them, and their rounding.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace common {

// The duration text form: "0s"; under one second whole milliseconds ("850ms");
// from one second on seconds with a decimal fraction when there is one ("5.25s"),
// preceded from one minute on by minutes and from one hour on by hours, every smaller
// unit written once a larger one is ("1h0m7s", "2m5s", "2m5.25s"). Negative durations
// carry a leading "-".
std::string formatDuration(std::chrono::nanoseconds d);

// The digits of a fraction of a second, given in nanoseconds (below one second), with
// trailing zeros dropped: "25" for 250,000,000, "000000001" for 1; empty for 0. Durations
// and timestamps write their fractions with it.
std::string fractionDigits(std::uint32_t nanos);

// Rounds d to the nearest multiple of m, halves away from zero. m <= 0 leaves d unchanged.
std::chrono::nanoseconds roundDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds m);

}  // namespace common
