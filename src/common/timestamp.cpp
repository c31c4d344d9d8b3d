#include "common/timestamp.hpp"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "common/ascii.hpp"
#include "common/duration.hpp"

namespace common {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int32_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerSecond64 = kNanosPerSecond;

struct CivilTime {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
  int hour;
  int minute;
  int second;
};

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A date of the proleptic Gregorian calendar, as the calendar types hold it (libc's
// conversions stop at 1900 or depend on time_t, but the zero time is in year 1).
std::chrono::year_month_day dateOf(int y, int m, int d) {
  return {std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
          std::chrono::day(static_cast<unsigned>(d))};
}

// std::chrono names the years -32767 to 32767; an instant beyond them, which no input of the
// run gives, is shown on the nearest day it can name.
CivilTime civilFromSeconds(std::int64_t localSeconds) {
  using namespace std::chrono;
  constexpr std::int64_t kFirstDay = sys_days(year::min() / January / 1).time_since_epoch().count();
  constexpr std::int64_t kLastDay = sys_days(year::max() / December / 31).time_since_epoch().count();
  const std::int64_t dayNumber = floorDiv(localSeconds, kSecondsPerDay);
  const std::int64_t secondOfDay = localSeconds - dayNumber * kSecondsPerDay;
  const year_month_day date{sys_days(days(std::clamp(dayNumber, kFirstDay, kLastDay)))};
  return CivilTime{static_cast<int>(date.year()),
                   static_cast<int>(static_cast<unsigned>(date.month())),
                   static_cast<int>(static_cast<unsigned>(date.day())),
                   static_cast<int>(secondOfDay / 3600),
                   static_cast<int>(secondOfDay % 3600 / 60),
                   static_cast<int>(secondOfDay % 60)};
}

struct LocalZone {
  std::int32_t offset = 0;
  std::string abbreviation = "UTC";
};

// The local zone's offset and abbreviation at an instant; UTC when libc cannot tell.
LocalZone localZoneAt(std::int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts {};
  if (localtime_r(&t, &parts) == nullptr) return {};
  return LocalZone{static_cast<std::int32_t>(parts.tm_gmtoff), parts.tm_zone != nullptr ? parts.tm_zone : ""};
}

// Reads exactly `width` decimal digits at `pos`; false when any is not a digit.
bool readDigits(std::string_view text, std::size_t pos, std::size_t width, int& value) {
  if (pos + width > text.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

struct ParsedZone {
  bool utc = false;
  std::int32_t offset = 0;
};

// "Z", "+hh:mm" or "-hh:mm" and nothing after it.
bool parseZone(std::string_view zone, ParsedZone& out) {
  if (zone == "Z") {
    out.utc = true;
    return true;
  }
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return false;
  int hours = 0;
  int minutes = 0;
  if (!readDigits(zone, 1, 2, hours) || !readDigits(zone, 4, 2, minutes)) return false;
  if (hours > 23 || minutes > 59) return false;
  out.offset = (hours * 60 + minutes) * 60 * (zone[0] == '-' ? -1 : 1);
  return true;
}

Error invalidRFC3339(std::string_view text) {
  return Error::make("parsing time \"{}\" as RFC 3339: invalid or out-of-range field", text);
}

// "+0200" / "-05:30": an offset as sign, hours and minutes, with `separator` between them.
std::string offsetText(std::int32_t offsetSeconds, std::string_view separator) {
  const char sign = offsetSeconds < 0 ? '-' : '+';
  const std::int32_t minutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
  return fmt::format("{}{:02}{}{:02}", sign, minutes / 60, separator, minutes % 60);
}

// "+0200" / "-0530": the offset as the printed form and numeric zones write it.
std::string compactOffset(std::int32_t offsetSeconds) { return offsetText(offsetSeconds, ""); }

// "Z" / "+02:00" / "-05:30": the RFC 3339 zone designator.
std::string rfc3339Zone(std::int32_t offsetSeconds) {
  return offsetSeconds == 0 ? "Z" : offsetText(offsetSeconds, ":");
}

std::string rfc3339Seconds(const CivilTime& c) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute,
                     c.second);
}

}  // namespace

Timestamp::Timestamp() = default;

Timestamp Timestamp::now() {
  // Both clocks are read back to back; the monotonic one serves durations only.
  const auto wall = std::chrono::system_clock::now();
  const auto monotonic = std::chrono::steady_clock::now();
  const std::int64_t sinceEpoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
  const std::int64_t seconds = floorDiv(sinceEpoch, kNanosPerSecond64);
  Timestamp t = fromUnixLocal(seconds, static_cast<std::int32_t>(sinceEpoch - seconds * kNanosPerSecond64));
  t.monotonic_ = monotonic;
  return t;
}

Timestamp Timestamp::fromUnixLocal(std::int64_t seconds, std::int32_t nanos) {
  Timestamp t = fromUnix(seconds, nanos, 0, "UTC");
  LocalZone zone = localZoneAt(t.seconds_);
  t.offset_ = zone.offset;
  t.abbreviation_ = std::move(zone.abbreviation);
  return t;
}

Timestamp Timestamp::fromUnix(std::int64_t seconds, std::int32_t nanos, std::int32_t offsetSeconds,
                              std::string abbreviation) {
  Timestamp t;
  t.seconds_ = seconds + floorDiv(nanos, kNanosPerSecond);
  t.nanos_ = static_cast<std::int32_t>(nanos - floorDiv(nanos, kNanosPerSecond) * kNanosPerSecond);
  t.offset_ = offsetSeconds;
  // Offset 0 without a name is how callers say UTC.
  t.abbreviation_ = abbreviation.empty() && offsetSeconds == 0 ? "UTC" : std::move(abbreviation);
  return t;
}

Result<Timestamp> Timestamp::parseRFC3339(std::string_view text) {
  // Fixed layout YYYY-MM-DDTHH:MM:SS, then an optional fraction, then the zone.
  constexpr std::size_t kDateTimeLength = 19;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (text.size() < kDateTimeLength || !readDigits(text, 0, 4, year) || text[4] != '-' ||
      !readDigits(text, 5, 2, month) || text[7] != '-' || !readDigits(text, 8, 2, day) || text[10] != 'T' ||
      !readDigits(text, 11, 2, hour) || text[13] != ':' || !readDigits(text, 14, 2, minute) ||
      text[16] != ':' || !readDigits(text, 17, 2, second)) {
    return fail(invalidRFC3339(text));
  }
  if (month < 1 || day < 1 || !dateOf(year, month, day).ok() || hour > 23 || minute > 59 || second > 59) {
    return fail(invalidRFC3339(text));
  }
  std::size_t pos = kDateTimeLength;
  std::int32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    std::int32_t scale = kNanosPerSecond / 10;
    while (pos < text.size() && isDigit(text[pos])) {
      // Digits beyond the nanosecond are accepted and dropped.
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == first) return fail(invalidRFC3339(text));
  }
  ParsedZone zone;
  if (!parseZone(text.substr(pos), zone)) return fail(invalidRFC3339(text));

  const std::int64_t localSeconds =
      std::chrono::sys_days(dateOf(year, month, day)).time_since_epoch().count() * kSecondsPerDay +
      std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
  if (zone.utc) return fromUnix(localSeconds, nanos, 0, "UTC");
  const std::int64_t instant = localSeconds - zone.offset;
  // Name the zone only when the local zone really had this offset at this instant.
  LocalZone local = localZoneAt(instant);
  Timestamp t = fromUnix(instant, nanos, zone.offset, "");
  t.abbreviation_ = local.offset == zone.offset ? std::move(local.abbreviation) : std::string();
  return t;
}

Result<std::string> Timestamp::formatRFC3339() const {
  const CivilTime c = civilFromSeconds(seconds_ + offset_);
  if (c.year < 0 || c.year > 9999) {
    return fail("formatting time as RFC 3339: year {} outside of range [0,9999]", c.year);
  }
  std::string out = rfc3339Seconds(c);
  const std::string fraction = fractionDigits(static_cast<std::uint32_t>(nanos_));
  if (!fraction.empty()) out += '.' + fraction;
  out += rfc3339Zone(offset_);
  return out;
}

std::string Timestamp::formatRFC3339Seconds() const {
  return rfc3339Seconds(civilFromSeconds(seconds_ + offset_)) + rfc3339Zone(offset_);
}

std::string Timestamp::formatDate() const {
  return rfc3339Seconds(civilFromSeconds(seconds_ + offset_)).substr(0, 10);
}

std::string Timestamp::formatRFC3339Millis() const {
  return fmt::format("{}.{:03}{}", rfc3339Seconds(civilFromSeconds(seconds_ + offset_)), nanos() / 1'000'000,
                     rfc3339Zone(offset_));
}

std::string Timestamp::printed() const {
  const CivilTime c = civilFromSeconds(seconds_ + offset_);
  std::string out =
      fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
  const std::string fraction = fractionDigits(static_cast<std::uint32_t>(nanos_));
  if (!fraction.empty()) out += '.' + fraction;
  const std::string offset = compactOffset(offset_);
  out += ' ' + offset + ' ' + (abbreviation_.empty() ? offset : abbreviation_);
  return out;
}

std::string Timestamp::logDateTime() const {
  const CivilTime c = civilFromSeconds(seconds_ + offset_);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute);
}

std::string Timestamp::diagnosticDateTime() const {
  const CivilTime c = civilFromSeconds(seconds_ + offset_);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute,
                     c.second);
}

std::string Timestamp::reportDateTime() const {
  const CivilTime c = civilFromSeconds(seconds_ + offset_);
  return fmt::format("{:02}-{:02}-{:04} {:02}:{:02}:{:02}", c.day, c.month, c.year, c.hour, c.minute,
                     c.second);
}

Timestamp Timestamp::plus(std::chrono::nanoseconds d) const {
  Timestamp t = *this;
  const std::int64_t total = std::int64_t{nanos_} + d.count() % kNanosPerSecond64;
  t.seconds_ = seconds_ + d.count() / kNanosPerSecond64 + floorDiv(total, kNanosPerSecond64);
  t.nanos_ = static_cast<std::int32_t>(total - floorDiv(total, kNanosPerSecond64) * kNanosPerSecond64);
  if (monotonic_) t.monotonic_ = *monotonic_ + d;
  return t;
}

std::chrono::nanoseconds Timestamp::since(const Timestamp& earlier) const {
  if (monotonic_ && earlier.monotonic_) return *monotonic_ - *earlier.monotonic_;
  // Instants far apart (the zero time and today) exceed the range: saturate, do not wrap.
  using Limits = std::numeric_limits<std::int64_t>;
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
  if (__builtin_sub_overflow(seconds_, earlier.seconds_, &seconds) ||
      __builtin_mul_overflow(seconds, kNanosPerSecond64, &nanos) ||
      __builtin_add_overflow(nanos, std::int64_t{nanos_} - earlier.nanos_, &nanos)) {
    return std::chrono::nanoseconds(before(earlier) ? Limits::min() : Limits::max());
  }
  return std::chrono::nanoseconds(nanos);
}

bool Timestamp::before(const Timestamp& other) const {
  return seconds_ < other.seconds_ || (seconds_ == other.seconds_ && nanos_ < other.nanos_);
}

bool Timestamp::sameInstant(const Timestamp& other) const {
  return seconds_ == other.seconds_ && nanos_ == other.nanos_;
}

}  // namespace common
