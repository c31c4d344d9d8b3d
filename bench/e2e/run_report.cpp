/*
 * Takes the last Teams message from the sandbox's state JSON and turns the numbers between its
 * bold tags into report counters. JSON that does not parse gives a count of 0 and no counters.
 */
#include "run_report.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

namespace bench {

std::optional<ReportCounters> countersFromText(std::string_view text) {
  std::vector<std::int64_t> numbers;
  for (std::size_t at = text.find("<b>"); at != std::string_view::npos; at = text.find("<b>", at)) {
    at += 3;
    const std::size_t end = text.find("</b>", at);
    if (end == std::string_view::npos) break;
    std::int64_t n = 0;
    const auto [stop, ec] = std::from_chars(text.data() + at, text.data() + end, n);
    // The whole bold text must be a number, so a bold "12 new" voids the report instead of
    // shifting the counters after it.
    if (ec != std::errc() || stop != text.data() + end) return std::nullopt;
    numbers.push_back(n);
  }
  // The counters are filled by position, so one number too many or too few makes them all
  // unusable.
  if (numbers.size() != 9) return std::nullopt;
  return ReportCounters{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4],
                        numbers[5], numbers[6], numbers[7], numbers[8]};
}

ReceivedReports reportsFromState(std::string_view stateJson) {
  ReceivedReports reports;
  const auto state = nlohmann::json::parse(stateJson, nullptr, false);
  if (state.is_discarded()) return reports;
  // A missing path gives an empty array, hence a count of 0.
  const auto& messages = state.value("/teams/messages"_json_pointer, nlohmann::json::array());
  reports.count = static_cast<int>(messages.size());
  if (!messages.empty() && messages.back().contains("text") && messages.back()["text"].is_string()) {
    reports.counters = countersFromText(messages.back()["text"].get<std::string>());
  }
  return reports;
}

}  // namespace bench
