// larkbridge-bench: runs larkbridge in both sync modes against larkbridge-sandbox with a
// generated data set and a fixed latency (a first run, a second run after a 2 % mutation, a
// second run after every fresh device checked in), checks that each run synced everything and
// that both modes left the same final state, and prints requests, Salesforce API calls, the
// lower bound of the wall time, CPU and memory side by side (see bench/run, which builds and
// calls it).
//
// Exit status: 0 done (targets met, or none checked); 1 a run was void or could not be made;
// 2 a bad command line; 3 a target was missed.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "census.hpp"
#include "concurrency.hpp"
#include "leftovers.hpp"
#include "limits.hpp"
#include "measurement.hpp"
#include "options.hpp"
#include "process/child.hpp"
#include "run_report.hpp"
#include "sandbox.hpp"

namespace bench {
namespace {

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

void readStats(const std::string& statsJson, RunMeasurement& run) {
  const auto stats = nlohmann::json::parse(statsJson);
  for (std::size_t i = 0; i < kRequestKindCount; ++i) {
    run.requests[i] = stats.at("requests").value(std::string(requestKindName(i)), std::int64_t{0});
  }
  run.maxUpsertsInFlight = stats.at("maxInFlight").value("sf.upsert", std::int64_t{0});
  run.maxCollectionsInFlight = stats.at("maxInFlight").value("sf.collections.upsert", std::int64_t{0});
}

// What makes a run void: it did not go through, or did not do what the data set asks. Full
// mode's requests are known from the data set; economy mode's are what it measures, and so are
// a baseline build's (its table shows them beside the expected ones).
std::vector<std::string> problemsOf(std::size_t mode, bool baseline, const RunMeasurement& run,
                                    const Census& census, const ReceivedReports& reports, int reportsBefore) {
  std::vector<std::string> problems;
  if (run.usage.exitStatus != 0)
    problems.push_back(fmt::format("larkbridge ended with status {}", run.usage.exitStatus));
  for (std::size_t i = 0; mode == kFull && !baseline && i < kRequestKindCount; ++i) {
    if (run.requests[i] != census.requests[i]) {
      problems.push_back(fmt::format("{} requests: {} counted, {} expected", requestKindName(i),
                                     run.requests[i], census.requests[i]));
    }
  }
  if (reports.count != reportsBefore + 1)
    problems.push_back(fmt::format("{} Teams reports received, 1 expected", reports.count - reportsBefore));
  if (!reports.counters) {
    problems.push_back("the report's counters could not be read");
  } else if (!(*reports.counters == census.counters)) {
    const ReportCounters& c = *reports.counters;
    problems.push_back(fmt::format(
        "the report says customers {}/{}/{}, contacts {}/{}/{}, assets {}/{}/{} "
        "(total/success/errors); the data set asks {}/{}/0, {}/{}/0, {}/{}/0",
        c.customersTotal, c.customersSuccess, c.customersErrors, c.contactsTotal, c.contactsSuccess,
        c.contactsErrors, c.assetsTotal, c.assetsSuccess, c.assetsErrors, census.counters.customersTotal,
        census.counters.customersSuccess, census.counters.contactsTotal, census.counters.contactsSuccess,
        census.counters.assetsTotal, census.counters.assetsSuccess));
  }
  if (run.maxUpsertsInFlight > 5) {
    problems.push_back(
        fmt::format("{} upserts were in flight at once, at most 5 allowed", run.maxUpsertsInFlight));
  }
  if (run.maxCollectionsInFlight > 1) {
    problems.push_back(fmt::format("{} collection upserts were in flight at once, one at a time expected",
                                   run.maxCollectionsInFlight));
  }
  return problems;
}

// The helper that runs each measured run, beside this program (see measured_exec.cpp).
std::string measuredExec() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "larkbridge-measured-exec")
      .string();
}

// The run's own peak resident memory, as the helper wrote it.
long peakRssKiB(const std::string& path) {
  std::ifstream in(path);
  long kib = 0;
  if (!(in >> kib) || kib <= 0) throw std::runtime_error(fmt::format("no peak memory figure in {}", path));
  return kib;
}

// The mutation before each scenario's run; the same for both modes and every repetition.
std::string mutationBefore(std::size_t scenario, const std::string& checkInTime) {
  if (scenario == kAfterMutation) return R"({"seed":42,"percent":2})";
  if (scenario == kAfterCheckIn)
    return fmt::format(R"({{"percent":0,"checkin":true,"at":"{}"}})", checkInTime);
  return "";
}

// The three runs of one mode, one after the other on one sandbox. Fills the mode's
// measurements (and, in full mode, the census) of `rep`; the comparable final state after
// each run goes to a file of the run's directory, its digest to `finalStates`. A problem
// makes the repetition void.
// With `baseline`, the runs are the baseline build's, in full mode, and go to its slot; the
// census stays the one full mode took.
void runMode(const Options& options, std::size_t mode, bool baseline, const std::string& dir,
             const std::string& dataTime, const std::string& checkInTime, Repetition& rep,
             std::array<std::size_t, kScenarioCount>& finalStates, std::vector<std::string>& problems) {
  std::filesystem::create_directories(dir);
  SandboxProcess sandbox(options, dir, dataTime);
  for (std::size_t scenario = 0; scenario < kScenarioCount && problems.empty(); ++scenario) {
    ScenarioRuns& runs = rep[scenario];
    if (const std::string mutation = mutationBefore(scenario, checkInTime); !mutation.empty())
      runs.mutation = sandbox.post("/_sandbox/mutate", mutation);
    if (mode == kFull && !baseline) runs.census = takeCensus(sandbox.get("/_sandbox/state"));
    const int reportsBefore = reportsFromState(sandbox.get("/_sandbox/state?sections=teams")).count;
    sandbox.post("/_sandbox/stats/reset", "");

    RunMeasurement& run = baseline ? runs.baseline : runs.byMode[mode];
    const std::string& program = baseline ? options.baseline : options.larkbridge;
    const std::string runDir = fmt::format("{}/run-{}", dir, scenario + 1);
    std::filesystem::create_directories(runDir);
    {
      const std::string peakFile = runDir + "/peak-rss-kib";
      process::Child larkbridge(process::Launch{{measuredExec(), peakFile, program},
                                                sandbox.larkbridgeEnvironment(kModes[mode]),
                                                runDir,
                                                runDir + "/larkbridge.log",
                                                runDir + "/larkbridge.err"});
      run.usage = larkbridge.wait();
      run.usage.peakRssKiB = peakRssKiB(peakFile);
    }
    readStats(sandbox.get("/_sandbox/stats"), run);
    const ReceivedReports reports = reportsFromState(sandbox.get("/_sandbox/state?sections=teams"));
    if (reports.counters) run.reported = *reports.counters;
    for (const std::string& problem : problemsOf(mode, baseline, run, runs.census, reports, reportsBefore))
      problems.push_back(fmt::format("{}{} mode, {}: {}", baseline ? "baseline, " : "", kModes[mode],
                                     scenarioTitle(scenario), problem));
    const std::string state = sandbox.get("/_sandbox/state?form=comparable");
    finalStates[scenario] = std::hash<std::string>{}(state);
    std::ofstream(runDir + "/final-state.json") << state;
  }
  sandbox.stop();
}

int benchmark(const Options& options) {
  namespace fs = std::filesystem;
  const bool ownWorkDir = options.workDir.empty();
  std::string work = options.workDir;
  if (ownWorkDir) {
    std::string pattern = (fs::temp_directory_path() / "larkbridge-bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
    work = pattern;
  }

  if (options.leftovers) {
    const int status = leftoversBenchmark(options, work);
    if (ownWorkDir && status != 1) fs::remove_all(work);
    return status;
  }
  if (options.limits || options.concurrency) {
    const int status = options.limits ? limitsBenchmark(options, work) : concurrencyBenchmark(options, work);
    if (ownWorkDir && status != 1) fs::remove_all(work);
    return status;
  }
  const std::string loadBefore = loadAverage();
  // Both modes start from the same set and see the same check-in: the times are fixed once.
  const std::string dataTime = timeText({});
  const std::string checkInTime = timeText(-std::chrono::minutes(11));  // later than any device's time
  std::vector<Repetition> reps;
  for (int i = 1; i <= options.runs; ++i) {
    Repetition rep{};
    std::array<std::array<std::size_t, kScenarioCount>, kModes.size()> finalStates{};
    std::vector<std::string> problems;
    for (std::size_t mode = 0; mode < kModes.size() && problems.empty(); ++mode) {
      runMode(options, mode, false, fmt::format("{}/rep-{}/{}", work, i, kModes[mode]), dataTime, checkInTime,
              rep, finalStates[mode], problems);
      for (std::size_t s = 0; s < kScenarioCount; ++s) {
        fmt::print(stderr, "repetition {}/{}, {}, {}: wall {:.3f} s\n", i, options.runs, kModes[mode],
                   scenarioTitle(s), rep[s].byMode[mode].usage.wall.count());
      }
    }
    // The baseline right after, on the same data, so that both builds see the same load.
    if (!options.baseline.empty() && problems.empty()) {
      std::array<std::size_t, kScenarioCount> baselineStates{};
      runMode(options, kFull, true, fmt::format("{}/rep-{}/baseline", work, i), dataTime, checkInTime, rep,
              baselineStates, problems);
      for (std::size_t s = 0; s < kScenarioCount; ++s) {
        fmt::print(stderr, "repetition {}/{}, baseline (full), {}: wall {:.3f} s\n", i, options.runs,
                   scenarioTitle(s), rep[s].baseline.usage.wall.count());
      }
    }
    for (std::size_t s = 0; s < kScenarioCount && problems.empty(); ++s) {
      if (finalStates[kFull][s] != finalStates[kEconomy][s]) {
        problems.push_back(
            fmt::format("{}: the two modes left different final states (full/run-{}/final-state.json "
                        "and economy/run-{}/final-state.json)",
                        scenarioTitle(s), s + 1, s + 1));
      }
    }
    if (!problems.empty()) {
      fmt::print(stderr, "VOID: repetition {} did not sync the data set, so its figures mean nothing:\n", i);
      for (const std::string& problem : problems) fmt::print(stderr, "  {}\n", problem);
      fmt::print(stderr, "logs: {}/rep-{}\n", work, i);
      return 1;
    }
    reps.push_back(std::move(rep));
  }
  const Verdict verdict = printTables(options, reps, loadBefore, loadAverage());
  if (ownWorkDir) fs::remove_all(work);
  return verdict.allMet ? 0 : 3;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    fmt::print("{}", bench::usage());
    return 0;
  }
  std::string problem;
  const auto options = bench::parseOptions(args, problem);
  if (!options) {
    fmt::print(stderr, "larkbridge-bench: {}\n{}", problem, bench::usage());
    return 2;
  }
  try {
    return bench::benchmark(*options);
  } catch (const std::exception& e) {
    fmt::print(stderr, "larkbridge-bench: {}\n", e.what());
    return 1;
  }
}
