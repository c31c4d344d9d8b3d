#include "common/duration.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

namespace common {
namespace {

constexpr std::uint64_t kNanosPerMilli = 1'000'000;
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
constexpr std::uint64_t kSecondsPerMinute = 60;
constexpr std::uint64_t kSecondsPerHour = 3600;

// The magnitude as unsigned, so that the most negative duration has one too.
std::uint64_t magnitude(std::int64_t n) {
  return n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
}

// "5", "5.25", "5.000000001": the seconds with their fraction, trailing zeros dropped.
void appendSeconds(std::string& out, std::uint64_t seconds, std::uint64_t fractionNanos) {
  fmt::format_to(std::back_inserter(out), "{}", seconds);
  if (fractionNanos == 0) return;
  out += '.';
  out += fractionDigits(static_cast<std::uint32_t>(fractionNanos));
}

}  // namespace

std::string fractionDigits(std::uint32_t nanos) {
  if (nanos == 0) return {};
  std::string digits = fmt::format("{:09}", nanos);
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

std::string formatDuration(std::chrono::nanoseconds d) {
  const std::int64_t count = d.count();
  if (count == 0) return "0s";
  const std::uint64_t nanos = magnitude(count);
  std::string out = count < 0 ? "-" : "";
  if (nanos < kNanosPerSecond) {
    // Sub-millisecond remainders are truncated: the run rounds to the millisecond first.
    fmt::format_to(std::back_inserter(out), "{}ms", nanos / kNanosPerMilli);
    return out;
  }
  const std::uint64_t totalSeconds = nanos / kNanosPerSecond;
  const std::uint64_t fraction = nanos % kNanosPerSecond;
  const std::uint64_t hours = totalSeconds / kSecondsPerHour;
  const std::uint64_t minutes = totalSeconds % kSecondsPerHour / kSecondsPerMinute;
  const std::uint64_t seconds = totalSeconds % kSecondsPerMinute;
  if (hours > 0) fmt::format_to(std::back_inserter(out), "{}h", hours);
  if (hours > 0 || minutes > 0) fmt::format_to(std::back_inserter(out), "{}m", minutes);
  appendSeconds(out, seconds, fraction);
  out += 's';
  return out;
}

std::chrono::nanoseconds roundDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds m) {
  using Rep = std::chrono::nanoseconds::rep;
  const Rep value = d.count();
  const Rep step = m.count();
  if (step <= 0) return d;
  const Rep remainder = value % step;
  const std::uint64_t remainderMagnitude = magnitude(remainder);
  // Compared in unsigned arithmetic so that twice the remainder cannot overflow.
  const bool belowHalf = remainderMagnitude + remainderMagnitude < static_cast<std::uint64_t>(step);
  if (value < 0) {
    if (belowHalf) return std::chrono::nanoseconds(value - remainder);
    Rep rounded = 0;
    if (__builtin_sub_overflow(value - remainder, step, &rounded)) {
      return std::chrono::nanoseconds(std::numeric_limits<Rep>::min());
    }
    return std::chrono::nanoseconds(rounded);
  }
  if (belowHalf) return std::chrono::nanoseconds(value - remainder);
  Rep rounded = 0;
  if (__builtin_add_overflow(value - remainder, step, &rounded)) {
    return std::chrono::nanoseconds(std::numeric_limits<Rep>::max());
  }
  return std::chrono::nanoseconds(rounded);
}

}  // namespace common
