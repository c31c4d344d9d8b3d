// The run report as the sandbox's Teams received it, read back into its counters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "census.hpp"

namespace bench {

struct ReceivedReports {
  int count = 0;                           // Teams messages received
  std::optional<ReportCounters> counters;  // from the last one, when its text holds all nine
};

// Reads the "teams" section of the sandbox state (GET /_sandbox/state?sections=teams).
ReceivedReports reportsFromState(std::string_view stateJson);

// The nine bold numbers of a report's text, in order; nothing when there are not nine.
std::optional<ReportCounters> countersFromText(std::string_view text);

}  // namespace bench
