/*
 * Runs larkbridge with both LEFTOVERS settings and compares how many requests each sends.
 * leftoversBenchmark calls runBoth for each pair of mode and setting, and runBoth performs the two
 * scenarios in order on one sandbox, because the second builds on the state the first left. The
 * results go into one table by mode, setting and scenario, which is printed and judged after the
 * last run. A run with a nonzero exit status outranks a missed target.
 */
#include "leftovers.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "census.hpp"
#include "measurement.hpp"
#include "process/child.hpp"
#include "sandbox.hpp"

namespace bench {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 2> kSettings = {"off", "report"};
// Positions in kSettings: the table of runs is filled by position and read back through these two,
// so both orders must agree.
constexpr std::size_t kOff = 0, kReport = 1;
// runBoth applies the mutation at position 1, so this is also the order in which the runs take
// place.
constexpr std::array<std::string_view, 2> kScenarios = {"first run", "after a 2 % mutation"};
// The sandbox's page of a query, which the asset query's pages follow.
constexpr std::int64_t kSalesforcePage = 2000;

struct Measured {
  RequestCounts requests{};
  // Starts at a failing value, so that an entry left unfilled would count as a void run and not as
  // a success.
  int exitStatus = -1;
  std::int64_t assetsHeld = 0;  // after the run
};

// Puts the statistics into the sandbox's order of kinds, the form that total and countOf work on.
// A kind the statistics do not list becomes 0, while a text without "requests" throws.
RequestCounts countsOf(const std::string& statsJson) {
  const json stats = json::parse(statsJson);
  RequestCounts counts{};
  for (std::size_t i = 0; i < kRequestKindCount; ++i)
    counts[i] = stats.at("requests").value(std::string(requestKindName(i)), std::int64_t{0});
  return counts;
}

// Both scenarios of one mode and one setting, on a sandbox of its own.
std::array<Measured, 2> runBoth(const Options& options, std::string_view mode, std::string_view setting,
                                const std::string& dir, const std::string& dataTime) {
  std::filesystem::create_directories(dir);
  SandboxProcess sandbox(options, dir, dataTime);
  std::array<Measured, 2> out{};
  for (std::size_t scenario = 0; scenario < kScenarios.size(); ++scenario) {
    // The mutation works on what the first run left. Its seed is fixed, so off and report are
    // asked for the same change.
    if (scenario == 1) sandbox.post("/_sandbox/mutate", R"({"seed":42,"percent":2})");
    // Without a reset before each run, the second scenario's counts would include the first run's
    // requests.
    sandbox.post("/_sandbox/stats/reset", "");
    const std::string runDir = fmt::format("{}/run-{}", dir, scenario + 1);
    std::filesystem::create_directories(runDir);
    std::vector<std::string> env = sandbox.larkbridgeEnvironment(mode);
    env.push_back(fmt::format("LEFTOVERS={}", setting));
    {
      process::Child larkbridge(process::Launch{
          {options.larkbridge}, env, runDir, runDir + "/larkbridge.log", runDir + "/larkbridge.err"});
      // The statistics and the state are read only after wait() returns, so they include the run's
      // last requests.
      out[scenario].exitStatus = larkbridge.wait().exitStatus;
    }
    out[scenario].requests = countsOf(sandbox.get("/_sandbox/stats"));
    // Full mode's asset query runs after the asset pass: it reads the assets the run wrote too.
    out[scenario].assetsHeld =
        static_cast<std::int64_t>(json::parse(sandbox.get("/_sandbox/state"))["salesforce"]["assets"].size());
  }
  sandbox.stop();
  return out;
}

}  // namespace

int leftoversBenchmark(const Options& options, const std::string& workDir) {
  const std::string dataTime = timeText();
  // [mode][setting][scenario]
  std::array<std::array<std::array<Measured, 2>, 2>, 2> runs{};
  for (std::size_t mode = 0; mode < kModes.size(); ++mode) {
    for (std::size_t setting = 0; setting < kSettings.size(); ++setting) {
      runs[mode][setting] =
          runBoth(options, kModes[mode], kSettings[setting],
                  fmt::format("{}/{}-{}", workDir, kModes[mode], kSettings[setting]), dataTime);
    }
  }
  fmt::print("larkbridge end-to-end benchmark, what LEFTOVERS=report costs, set {}: {}\n", options.set,
             options.sizes.generatorArgument());
  fmt::print(
      "each mode's first run and its run after a 2 % mutation, LEFTOVERS=off beside LEFTOVERS=report, "
      "each setting on its own sandbox of the same data\n");
  bool met = true;
  // A failed run does not stop the others, and its rows are still printed; it only decides the
  // exit status at the end.
  bool voidRun = false;
  for (std::size_t mode = 0; mode < kModes.size(); ++mode) {
    for (std::size_t scenario = 0; scenario < kScenarios.size(); ++scenario) {
      const Measured& off = runs[mode][kOff][scenario];
      const Measured& report = runs[mode][kReport][scenario];
      if (off.exitStatus != 0 || report.exitStatus != 0) voidRun = true;
      fmt::print("{}, {}:\n", kModes[mode], kScenarios[scenario]);
      fmt::print("  {:<34} {:>10} {:>10} {:>10}\n", "", "off", "report", "report-off");
      // Prints b - a with its sign, so a positive last column is what report adds.
      const auto row = [](std::string_view name, std::int64_t a, std::int64_t b) {
        fmt::print("  {:<34} {:>10} {:>10} {:>+10}\n", name, a, b, b - a);
      };
      row("requests", total(off.requests), total(report.requests));
      row("Atera requests", ateraRequests(off.requests), ateraRequests(report.requests));
      row("Salesforce API calls", salesforceCalls(off.requests), salesforceCalls(report.requests));
      row("of which queries and their pages",
          countOf(off.requests, "sf.query") + countOf(off.requests, "sf.query.next"),
          countOf(report.requests, "sf.query") + countOf(report.requests, "sf.query.next"));
      // Economy mode reads the assets already; full mode adds the asset query's pages.
      const std::int64_t pages =
          mode == kFull
              ? std::max<std::int64_t>(1, (report.assetsHeld + kSalesforcePage - 1) / kSalesforcePage)
              : 0;
      // The page count rounds up and is at least one, as a query that finds nothing is still a
      // request: 0 or 2000 assets give 1 page, 2001 give 2. Both equalities are needed: the total
      // shows that nothing beyond the pages was added, the Salesforce count that the addition went
      // to Salesforce.
      const bool ok = total(report.requests) == total(off.requests) + pages &&
                      salesforceCalls(report.requests) == salesforceCalls(off.requests) + pages;
      fmt::print("  target: report sends off's requests plus {} asset query page{} ({} assets held): {}\n",
                 pages, pages == 1 ? "" : "s", report.assetsHeld, ok ? "met" : "MISSED");
      met = met && ok;
    }
  }
  if (voidRun) {
    fmt::print(stderr, "VOID: a run did not end with status 0; logs: {}\n", workDir);
    return 1;
  }
  return met ? 0 : 3;
}

}  // namespace bench
