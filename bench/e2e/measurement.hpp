// What one benchmark run measured, and the printed table over several runs.
#pragma once

#include <string>
#include <vector>

#include "census.hpp"
#include "options.hpp"
#include "process/child.hpp"

namespace bench {

struct RunMeasurement {
  process::Ended usage;      // larkbridge's wall time, CPU and peak RSS
  RequestCounts requests{};  // as the sandbox counted them
  std::int64_t maxUpsertsInFlight = 0;
  ReportCounters reported;  // from the Teams report the sandbox received
};

struct Verdict {
  bool targetsChecked = false;
  bool allMet = true;
};

// Prints the table (medians over the runs) and, for a named set, its targets.
Verdict printTable(const Options& options, const Census& census, const std::vector<RunMeasurement>& runs,
                   const std::string& loadBefore, const std::string& loadAfter);

}  // namespace bench
