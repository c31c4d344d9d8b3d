// Points in time as the fake services write them: RFC 3339 text with a chosen zone offset.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

using Clock = std::chrono::system_clock;

// RFC 3339 text of `when` seen from a zone `offsetMinutes` east of UTC ("Z" for 0), with
// `fractionDigits` digits of the second (0 to 9; trailing zeros kept as asked).
std::string rfc3339(Clock::time_point when, int offsetMinutes = 0, int fractionDigits = 0);

// The zero time as the services write it.
inline constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// True when `text` is RFC 3339 date-time text with a zone designator.
bool isRfc3339(std::string_view text);

// A date-time read from text: the instant (to the millisecond, which reaches the zero time),
// the zone offset it was written with and its digits of the second.
struct DateTimeText {
  std::chrono::sys_time<std::chrono::milliseconds> when;
  int offsetMinutes = 0;
  int fractionDigits = 0;
};

// RFC 3339 text, or Salesforce's form of it ("+0000" for the zone); nothing for any other
// text or an impossible date.
std::optional<DateTimeText> parseDateTime(std::string_view text);

// Salesforce's form of a date-time, in UTC with milliseconds: "2024-03-05T14:05:09.000+0000".
std::string salesforceDateTime(std::chrono::sys_time<std::chrono::milliseconds> when);

// Milliseconds since the Unix epoch, the form of an OAuth "issued_at".
std::string epochMillisText(Clock::time_point when);

}  // namespace sandbox
