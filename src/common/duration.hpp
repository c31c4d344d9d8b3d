// Durations as the run prints them, and their rounding.
#pragma once

#include <chrono>
#include <string>

namespace common {

// The duration text form: "0s"; under one second whole milliseconds ("850ms");
// from one second on seconds with a decimal fraction when there is one ("5.25s"),
// preceded from one minute on by minutes and from one hour on by hours, every smaller
// unit written once a larger one is ("1h0m7s", "2m5s", "2m5.25s"). Negative durations
// carry a leading "-".
std::string formatDuration(std::chrono::nanoseconds d);

// Rounds d to the nearest multiple of m, halves away from zero. m <= 0 leaves d unchanged.
std::chrono::nanoseconds roundDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds m);

}  // namespace common
