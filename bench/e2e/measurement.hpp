// What the benchmark measured, and the printed tables: each run scenario (the first run from
// the data set, a second run after a 2 % mutation, a second run after every fresh device
// checked in) with both sync modes side by side, then the targets.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "census.hpp"
#include "options.hpp"
#include "process/child.hpp"

namespace bench {

inline constexpr std::array<std::string_view, 2> kModes = {"full", "economy"};
inline constexpr std::size_t kFull = 0, kEconomy = 1;

inline constexpr std::size_t kScenarioCount = 3;
inline constexpr std::size_t kFirstRun = 0, kAfterMutation = 1, kAfterCheckIn = 2;
std::string_view scenarioTitle(std::size_t scenario);

struct RunMeasurement {
  process::Ended usage;      // larkbridge's wall time, CPU and peak RSS
  RequestCounts requests{};  // as the sandbox counted them
  std::int64_t maxUpsertsInFlight = 0;
  std::int64_t maxCollectionsInFlight = 0;
  ReportCounters reported;  // from the Teams report the sandbox received
};

// One scenario of one repetition: the run of each mode.
struct ScenarioRuns {
  std::array<RunMeasurement, kModes.size()> byMode;
  RunMeasurement baseline;  // the baseline build's run in full mode, when one is given
  Census census;            // of the full mode's sandbox before its run: what that run must do
  std::string mutation;     // the sandbox's answer to the mutation before the run, if any
};

using Repetition = std::array<ScenarioRuns, kScenarioCount>;

// Every request to Salesforce's REST API and every login counts against the org's API limit.
std::int64_t salesforceCalls(const RequestCounts& counts);
std::int64_t ateraRequests(const RequestCounts& counts);

struct Verdict {
  bool targetsChecked = false;
  bool allMet = true;
};

// Prints one table per scenario (medians over the repetitions, with their spread), the
// baseline's figures beside full mode's when one was run, and, for a named set, its targets.
Verdict printTables(const Options& options, const std::vector<Repetition>& repetitions,
                    const std::string& loadBefore, const std::string& loadAfter);

}  // namespace bench
