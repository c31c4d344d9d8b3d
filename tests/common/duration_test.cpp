/*
 * Pins down formatDuration, which turns nanoseconds into short text such as "2m5.25s", and
 * roundDuration, which rounds to a multiple of a step. The two are tested apart and then chained,
 * rounding first, in the forms used for run and report times. Both must cope with the whole signed
 * 64-bit range, negative values included.
 */
#include "common/duration.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace common {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// The magnitude of this value is one more than kMax, so it cannot be negated within 64 bits. Its
// row below checks that the text still ends in ...808s.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(FormatDuration, WritesEachUnitOnceALargerOneIsWritten) {
  // Once minutes are written the seconds follow even when zero, and hours bring the minutes along:
  // 60 s is "1m0s" and one hour "1h0m0s". Below one second the text is whole milliseconds, cut and
  // not rounded, so 400 µs gives "0ms" while an exact zero gives "0s".
  static const struct {
    nanoseconds in;
    const char* want;
  } cases[] = {
      {nanoseconds(0), "0s"},
      {milliseconds(850), "850ms"},
      {milliseconds(1), "1ms"},
      {microseconds(850'999), "850ms"},  // sub-millisecond rest dropped
      {microseconds(400), "0ms"},
      {milliseconds(999), "999ms"},
      {seconds(1), "1s"},
      {seconds(5), "5s"},
      {milliseconds(5250), "5.25s"},
      {nanoseconds(1'000'000'001), "1.000000001s"},
      {seconds(59), "59s"},
      {seconds(60), "1m0s"},
      {minutes(2) + seconds(5), "2m5s"},
      {minutes(2) + milliseconds(5250), "2m5.25s"},
      {hours(1) + seconds(7), "1h0m7s"},
      {hours(1), "1h0m0s"},
      {hours(26) + minutes(3) + milliseconds(4500), "26h3m4.5s"},
      {-milliseconds(850), "-850ms"},
      {-(minutes(2) + milliseconds(5250)), "-2m5.25s"},
      {nanoseconds(kMax), "2562047h47m16.854775807s"},
      {nanoseconds(kMin), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDuration(c.in), c.want) << c.in.count() << "ns";
  }
}

TEST(RoundDuration, HalvesGoAwayFromZero) {
  // Negative values mirror positive ones: 500 ms goes to 1 s and -500 ms to -1 s, while 499 ms
  // either way goes to 0. A zero or negative step returns the input unchanged.
  static const struct {
    nanoseconds in;
    nanoseconds step;
    nanoseconds want;
  } cases[] = {
      {milliseconds(59'500), seconds(1), seconds(60)},
      {milliseconds(59'499), seconds(1), seconds(59)},
      {milliseconds(400), seconds(1), seconds(0)},
      {milliseconds(500), seconds(1), seconds(1)},
      {-milliseconds(500), seconds(1), -seconds(1)},
      {-milliseconds(499), seconds(1), seconds(0)},
      {-milliseconds(1700), seconds(1), -seconds(2)},
      {microseconds(125'250'400), milliseconds(1), milliseconds(125'250)},
      {microseconds(125'250'500), milliseconds(1), milliseconds(125'251)},
      {seconds(3), seconds(1), seconds(3)},
      {milliseconds(1234), nanoseconds(0), milliseconds(1234)},  // no step: unchanged
      {milliseconds(1234), -seconds(1), milliseconds(1234)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roundDuration(c.in, c.step), c.want) << c.in.count() << "ns to " << c.step.count() << "ns";
  }
}

TEST(RoundDuration, SaturatesInsteadOfWrapping) {
  // kMax ends in 16.854775807 s. To the second it would round up past the largest value, so it
  // stays at kMax; to the minute, 16.85 s is under the half of 30 s and it rounds down.
  EXPECT_EQ(roundDuration(nanoseconds(kMax), seconds(1)), nanoseconds(kMax));
  EXPECT_EQ(roundDuration(nanoseconds(kMin), seconds(1)), nanoseconds(kMin));
  // Below the halfway point there is room, so no saturation.
  EXPECT_EQ(roundDuration(nanoseconds(kMax), minutes(1)), nanoseconds(kMax - kMax % 60'000'000'000));
}

TEST(DurationForms, RunAndReportDurations) {
  // The run's closing line rounds to the millisecond, the report to the second.
  EXPECT_EQ(formatDuration(roundDuration(microseconds(125'250'400), milliseconds(1))), "2m5.25s");
  // Rounding before formatting lets the carry reach the minutes: 59.5 s becomes 60 s and then
  // "1m0s".
  EXPECT_EQ(formatDuration(roundDuration(milliseconds(59'500), seconds(1))), "1m0s");
  EXPECT_EQ(formatDuration(roundDuration(milliseconds(400), seconds(1))), "0s");
  EXPECT_EQ(formatDuration(roundDuration(hours(1) + milliseconds(7'200), seconds(1))), "1h0m7s");
  EXPECT_EQ(formatDuration(roundDuration(microseconds(850'400), milliseconds(1))), "850ms");
}

}  // namespace
}  // namespace common
