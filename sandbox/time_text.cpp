#include "sandbox/time_text.hpp"

#include <fmt/format.h>

#include <cctype>
#include <ctime>

namespace sandbox {

std::string rfc3339(Clock::time_point when, int offsetMinutes, int fractionDigits) {
  using namespace std::chrono;
  const auto shifted = when + minutes(offsetMinutes);
  const auto secs = floor<seconds>(shifted);
  const auto nanos = duration_cast<nanoseconds>(shifted - secs).count();
  const std::time_t t =
      Clock::to_time_t(Clock::time_point(duration_cast<Clock::duration>(secs.time_since_epoch())));
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (fractionDigits > 0) {
    const std::string nine = fmt::format("{:09}", nanos);
    text += '.';
    text += nine.substr(0, static_cast<std::size_t>(std::min(fractionDigits, 9)));
  }
  if (offsetMinutes == 0) {
    text += 'Z';
  } else {
    const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    text += fmt::format("{}{:02}:{:02}", offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  }
  return text;
}

namespace {

bool digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  if (text.size() < at + count) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace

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

std::string epochMillisText(Clock::time_point when) {
  using namespace std::chrono;
  return std::to_string(duration_cast<milliseconds>(when.time_since_epoch()).count());
}

}  // namespace sandbox
