// A point in time with the zone it was read or taken in.
//
// A Timestamp holds the instant (seconds and nanoseconds since the Unix epoch, UTC), the
// zone's offset from UTC, the zone's abbreviation when one is known ("CEST", "UTC"), and,
// when it was taken from the clock, a monotonic reading used for durations.
// The zero Timestamp is 0001-01-01T00:00:00Z.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace common {

class Timestamp {
 public:
  // The zero time: 0001-01-01 00:00:00 UTC.
  Timestamp();

  // The current time in the local zone, with a monotonic reading.
  static Timestamp now();
  // An instant seen in the local zone (offset and abbreviation of that zone at that instant).
  static Timestamp fromUnixLocal(std::int64_t seconds, std::int32_t nanos = 0);
  // An instant seen at a fixed offset; the abbreviation is "UTC" for offset 0 given as UTC
  // (an empty abbreviation at offset 0 also means UTC).
  static Timestamp fromUnix(std::int64_t seconds, std::int32_t nanos, std::int32_t offsetSeconds,
                            std::string abbreviation = {});

  // Parses RFC 3339 text: YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm).
  // "Z" gives UTC; a numeric offset takes the local zone's abbreviation when the local
  // zone has that offset at that instant, and none otherwise.
  static Result<Timestamp> parseRFC3339(std::string_view text);

  // RFC 3339 with the fraction only when it is not zero (up to nine digits, trailing
  // zeros dropped) and "Z" for a zero offset, else +hh:mm / -hh:mm.
  // Fails for years outside 0..9999.
  Result<std::string> formatRFC3339() const;
  // RFC 3339 without fractional seconds (the fraction is truncated), zone as above.
  std::string formatRFC3339Seconds() const;
  // The calendar date in this timestamp's own zone: "2023-05-22".
  std::string formatDate() const;
  // RFC 3339 with exactly three fraction digits (truncated to the millisecond), zone as above:
  // the form log stores take ("2023-05-22T09:39:12.250+02:00").
  std::string formatRFC3339Millis() const;
  // "2023-05-22 09:39:12 +0200 CEST": fraction only when not zero, trailing zeros dropped;
  // the offset again ("+0200 +0200") when the zone has no abbreviation.
  std::string printed() const;
  // "2023/05/22 09:39" in this timestamp's own zone (the log line's date and time).
  std::string logDateTime() const;
  // "2023/05/22 09:39:12" in this timestamp's own zone (the diagnostic line's date and time).
  std::string diagnosticDateTime() const;
  // "22-05-2023 09:39:12" in this timestamp's own zone (the report's dates).
  std::string reportDateTime() const;

  bool isZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }
  std::int64_t unixSeconds() const { return seconds_; }
  std::int32_t nanos() const { return nanos_; }
  std::int32_t offsetSeconds() const { return offset_; }
  const std::string& abbreviation() const { return abbreviation_; }
  bool hasMonotonic() const { return monotonic_.has_value(); }

  // The same instant moved by a fixed duration; the monotonic reading moves with it.
  Timestamp plus(std::chrono::nanoseconds d) const;
  // this - earlier: on the monotonic clock when both have a reading, else on the instants.
  std::chrono::nanoseconds since(const Timestamp& earlier) const;
  // Compares instants, whatever the zones.
  bool before(const Timestamp& other) const;
  bool sameInstant(const Timestamp& other) const;

  // Seconds from the Unix epoch to 0001-01-01T00:00:00Z.
  static constexpr std::int64_t kZeroSeconds = -62135596800;

 private:
  std::int64_t seconds_ = kZeroSeconds;
  std::int32_t nanos_ = 0;
  std::int32_t offset_ = 0;
  std::string abbreviation_ = "UTC";
  std::optional<std::chrono::steady_clock::time_point> monotonic_;
};

}  // namespace common
