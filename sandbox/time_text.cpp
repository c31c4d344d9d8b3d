/*
 * Converts between instants and date-time text by fixed character positions: the date and time
 * fill the first 19 characters, and the fraction and zone follow. The parsers check digits and
 * separators before any digit is turned into a number. The writers split an instant into calendar
 * fields and print them padded. No state is shared between calls.
 */
#include "sandbox/time_text.hpp"

#include <fmt/format.h>

#include <cctype>
#include <ctime>

namespace sandbox {

std::string rfc3339(Clock::time_point when, int offsetMinutes, int fractionDigits) {
  using namespace std::chrono;
  const auto shifted = when + minutes(offsetMinutes);
  // Rounding down, not toward zero, keeps the rest between 0 and 999999999 even before 1970: -0.25
  // s gives second -1 and 750000000 ns.
  const auto secs = floor<seconds>(shifted);
  const auto nanos = duration_cast<nanoseconds>(shifted - secs).count();
  const std::time_t t =
      Clock::to_time_t(Clock::time_point(duration_cast<Clock::duration>(secs.time_since_epoch())));
  std::tm tm{};
  // The offset is already added, so splitting the shifted time as UTC yields the zone's own wall
  // clock.
  gmtime_r(&t, &tm);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (fractionDigits > 0) {
    // Padding to nine digits keeps leading zeros: 5 ms is "005000000", of which three digits give
    // "005". Digits are cut, not rounded, and a request for more than nine gets nine.
    const std::string nine = fmt::format("{:09}", nanos);
    text += '.';
    text += nine.substr(0, static_cast<std::size_t>(std::min(fractionDigits, 9)));
  }
  if (offsetMinutes == 0) {
    text += 'Z';
  } else {
    // The sign is taken off first so that quotient and remainder are both positive: -330 gives 5
    // and 30, printed "-05:30".
    const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    text += fmt::format("{}{:02}:{:02}", offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  }
  return text;
}

namespace {

bool digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  // Text that is too short counts as a mismatch, so callers may probe any position before knowing
  // the length.
  if (text.size() < at + count) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace

// Checks the shape only, not the ranges: "2024-99-99T99:99:99Z" passes here, while parseDateTime
// refuses it. The minimum of 20 characters guarantees that position 19 can be read.
bool isRfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  if (!digitsAt(text, 0, 4) || text.size() < 20 || text[4] != '-' || !digitsAt(text, 5, 2) ||
      text[7] != '-' || !digitsAt(text, 8, 2) || (text[10] != 'T' && text[10] != 't') ||
      !digitsAt(text, 11, 2) || text[13] != ':' || !digitsAt(text, 14, 2) || text[16] != ':' ||
      !digitsAt(text, 17, 2)) {
    return false;
  }
  std::size_t at = 19;
  if (text[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    if (at == start) return false;
  }
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digitsAt(zone, 1, 2) && zone[3] == ':' &&
         digitsAt(zone, 4, 2);
}

namespace {

// Does no checking of its own: digitsAt must have accepted the same range first.
int number(std::string_view text, std::size_t at, std::size_t count) {
  int n = 0;
  for (std::size_t i = at; i < at + count; ++i) n = n * 10 + (text[i] - '0');
  return n;
}

// The zone of a date-time: "Z", "+HH:MM" or Salesforce's "+HHMM"; minutes east of UTC.
std::optional<int> zoneOffset(std::string_view zone) {
  if (zone == "Z" || zone == "z") return 0;
  // The colon moves the minutes from position 3 to 4: "+05:30" and "+0530" both give 330, and
  // "-0800" gives -480.
  const bool colon = zone.size() == 6 && zone[3] == ':';
  if (!(colon || zone.size() == 5) || (zone[0] != '+' && zone[0] != '-') || !digitsAt(zone, 1, 2) ||
      !digitsAt(zone, colon ? 4 : 3, 2)) {
    return std::nullopt;
  }
  const int hours = number(zone, 1, 2);
  const int minutes = number(zone, colon ? 4 : 3, 2);
  if (hours > 23 || minutes > 59) return std::nullopt;
  return (zone[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
}

}  // namespace

std::optional<DateTimeText> parseDateTime(std::string_view text) {
  using namespace std::chrono;
  if (text.size() < 20 || !digitsAt(text, 0, 4) || text[4] != '-' || !digitsAt(text, 5, 2) ||
      text[7] != '-' || !digitsAt(text, 8, 2) || (text[10] != 'T' && text[10] != 't') ||
      !digitsAt(text, 11, 2) || text[13] != ':' || !digitsAt(text, 14, 2) || text[16] != ':' ||
      !digitsAt(text, 17, 2)) {
    return std::nullopt;
  }
  const year_month_day date{year(number(text, 0, 4)), month(static_cast<unsigned>(number(text, 5, 2))),
                            day(static_cast<unsigned>(number(text, 8, 2)))};
  const int h = number(text, 11, 2), m = number(text, 14, 2), s = number(text, 17, 2);
  // The calendar check refuses days such as 30 February, and a leap second written as 60 is
  // refused too.
  if (!date.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
  DateTimeText out;
  std::size_t at = 19;
  int millis = 0;
  if (at < text.size() && text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      // Only the first three digits reach the milliseconds, but all are counted: ".123456" gives
      // 123 with six digits. A shorter fraction is scaled up afterwards, so ".5" becomes 500.
      if (at - start < 3) millis = millis * 10 + (text[at] - '0');
      ++at;
    }
    out.fractionDigits = static_cast<int>(at - start);
    if (out.fractionDigits == 0) return std::nullopt;
    for (int d = out.fractionDigits; d < 3; ++d) millis *= 10;
  }
  const auto offset = zoneOffset(text.substr(at));
  if (!offset) return std::nullopt;
  out.offsetMinutes = *offset;
  // Subtracting the offset turns wall time into UTC: 14:05 at +330 is 14:00 plus -325 minutes,
  // which is 08:35.
  out.when = sys_days(date) + hours(h) + minutes(m - *offset) + seconds(s) + milliseconds(millis);
  return out;
}

std::string salesforceDateTime(std::chrono::sys_time<std::chrono::milliseconds> when) {
  using namespace std::chrono;
  const auto day = floor<days>(when);
  const year_month_day date(day);
  // The day was rounded down, so the time of day is not negative for instants before 1970 either.
  const hh_mm_ss<milliseconds> time(when - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}+0000", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

std::string epochMillisText(Clock::time_point when) {
  using namespace std::chrono;
  return std::to_string(duration_cast<milliseconds>(when.time_since_epoch()).count());
}

}  // namespace sandbox
