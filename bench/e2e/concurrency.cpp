/*
 * Runs larkbridge against sandbox processes and judges its wall time, requests and end state with
 * one and with four Atera reads in flight. concurrencyBenchmark first compares a full run with the
 * census of the same sandbox, then calls economyAfterChange twice, free and paced. The measured
 * figures come from runOnce, which resets the sandbox's counters, waits for the child and then
 * reads statistics and state. One Verdicts object passes through the runs: a recorded problem
 * keeps later sandboxes from starting and gives exit status 1, while a missed target gives 3.
 */
#include "concurrency.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "census.hpp"
#include "process/child.hpp"
#include "run_report.hpp"
#include "sandbox.hpp"

namespace bench {
namespace {

using nlohmann::json;

// The position here is also the index into the runs and the bounds: the verdicts read [0] as C = 1
// and [1] as C = 4, so a changed order or value changes what they compare.
constexpr std::array<int, 2> kConcurrencies = {1, 4};
// The targets.
constexpr double kConcurrentRatio = 1.15;  // economy after the change, C = 4, to its bound
constexpr double kPacedRatio = 1.10;       // paced, C = 4, to the pace's bound
// The quota and the pace of the limits benchmark: 500 per 10 s, ATERA_RATE_LIMIT at 95 %.
constexpr std::int64_t kQuota = 500;
constexpr std::int64_t kQuotaWindowSeconds = 10;
// In requests a minute: 500 x 60 / 10 = 3000, and 95 % of that is 2850, or 47.5 a second. The
// multiplications come first because this is integer arithmetic, where 95 / 100 alone would be 0.
constexpr std::int64_t kPace = kQuota * 60 / kQuotaWindowSeconds * 95 / 100;

// One run's result. The counts nest: a concurrent read is also an Atera request, and an Atera
// request is also in the total, so total - concurrentReads is the part the bound treats as sent
// one at a time.
struct Measured {
  process::Ended usage;
  json stats;
  std::string state;  // comparable
  std::int64_t total = 0, atera = 0, concurrentReads = 0;
};

// Performs one run on the given sandbox; a second run on the state the first one left needs the
// same sandbox passed again. The reset before the child starts limits the statistics to this run.
// A nonzero exit status is not an error here: it is returned in usage, for the caller to hand to
// Verdicts::expect.
Measured runOnce(const Options& options, const SandboxProcess& sandbox, std::string_view mode,
                 const std::string& dir, const std::vector<std::string>& extraEnvironment) {
  std::filesystem::create_directories(dir);
  sandbox.post("/_sandbox/stats/reset", "");
  std::vector<std::string> env = sandbox.larkbridgeEnvironment(mode);
  env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
  Measured run;
  {
    // The block ends the child object's life before the sandbox is queried, so the statistics and
    // the state describe a finished run.
    process::Child larkbridge(
        process::Launch{{options.larkbridge}, env, dir, dir + "/larkbridge.log", dir + "/larkbridge.err"});
    run.usage = larkbridge.wait();
  }
  run.stats = json::parse(sandbox.get("/_sandbox/stats"));
  run.state = sandbox.get("/_sandbox/state?form=comparable");
  for (const auto& [kind, count] : run.stats["requests"].items()) {
    const std::int64_t n = count.get<std::int64_t>();
    run.total += n;
    if (kind.starts_with("atera.")) run.atera += n;
    // The reads that go C at a time: the contacts' links, the customers' agent listings.
    if (kind == "atera.link.read" || kind == "atera.agents.list") run.concurrentReads += n;
  }
  return run;
}

std::string concurrencySetting(int c) { return fmt::format("ATERA_CONCURRENCY={}", c); }

// Keeps two outcomes apart: problems lists runs that ended badly and make the figures void, while
// allMet falls to false at the first missed target and stays there. problems has to be looked at
// first, since a target says nothing about a void run.
struct Verdicts {
  bool checked = false;
  bool allMet = true;
  std::vector<std::string> problems;

  // With checked false the line reads "not checked" and allMet stays true, so a condition that
  // does not hold leaves the exit status alone.
  void target(const std::string& what, bool met) {
    fmt::print("  target {}: {}\n", what, !checked ? "not checked" : met ? "met" : "MISSED");
    if (checked && !met) allMet = false;
  }
  void expect(const Measured& run, const std::string& what) {
    if (run.usage.exitStatus != 0)
      problems.push_back(fmt::format("{}: larkbridge ended with status {}", what, run.usage.exitStatus));
  }
};

// Economy mode's run after the 2 % change, on a sandbox of its own for each C (its first run
// not measured). With `paced`, under the quota and ATERA_RATE_LIMIT.
std::array<Measured, kConcurrencies.size()> economyAfterChange(const Options& options, const std::string& dir,
                                                               const std::string& dataTime, bool paced,
                                                               Verdicts& verdicts) {
  std::array<Measured, kConcurrencies.size()> runs;
  // A problem ends the loop before the next sandbox starts, and the remaining entries keep their
  // default values. The caller therefore has to look at verdicts.problems before it uses the
  // result.
  for (std::size_t i = 0; i < kConcurrencies.size() && verdicts.problems.empty(); ++i) {
    const int c = kConcurrencies[i];
    const std::string sub = fmt::format("{}/{}c{}", dir, paced ? "paced-" : "", c);
    std::filesystem::create_directories(sub);
    std::vector<std::string> sandboxArgs;
    // The concurrency setting must stay the first entry, because the set-up run replaces it
    // through front().
    std::vector<std::string> env = {concurrencySetting(c)};
    if (paced) {
      // The quota goes to the sandbox and the pace to larkbridge: --atera-rate 500/10 beside
      // ATERA_RATE_LIMIT=2850.
      sandboxArgs = {"--atera-rate", fmt::format("{}/{}", kQuota, kQuotaWindowSeconds)};
      env.push_back(fmt::format("ATERA_RATE_LIMIT={}", kPace));
    }
    SandboxProcess sandbox(options, sub, dataTime, sandboxArgs);
    // The first run with four in flight: it only sets the scene.
    std::vector<std::string> setUp = env;
    // setUp is a copy, so the measured run still gets its own C. In the paced case the copy keeps
    // ATERA_RATE_LIMIT, and the first run is held to the pace too.
    setUp.front() = concurrencySetting(4);
    verdicts.expect(runOnce(options, sandbox, "economy", sub + "/run-1", setUp),
                    fmt::format("economy C={} first run", c));
    // Seed and percentage are the same for each C, so that the sandboxes are asked for the same
    // change and their requests and end states can be compared.
    sandbox.post("/_sandbox/mutate", R"({"seed":42,"percent":2})");
    runs[i] = runOnce(options, sandbox, "economy", sub + "/run-2", env);
    verdicts.expect(runs[i], fmt::format("economy C={}{} after the change", c, paced ? " paced" : ""));
    sandbox.stop();
  }
  return runs;
}

}  // namespace

int concurrencyBenchmark(const Options& options, const std::string& workDir) {
  Verdicts verdicts;
  // On another data set the figures are still printed, but no target can turn the exit status to
  // 3.
  verdicts.checked = options.checkTargets && options.set == "standard-20ms";
  // Taken once and given to each sandbox, as the end states of different sandboxes are compared
  // below.
  const std::string dataTime = timeText();
  const double latency = options.latencyMs / 1000.0;
  fmt::print("larkbridge's Atera reads in flight: {}, latency {} ms\n", options.sizes.generatorArgument(),
             options.latencyMs);

  // Full mode's first run, one at a time: exactly the requests the data set asks.
  {
    const std::string dir = workDir + "/concurrency/full-c1";
    std::filesystem::create_directories(dir);
    SandboxProcess sandbox(options, dir, dataTime);
    // The census must come before the run, since it counts from the state the run starts with.
    // Afterwards it would find the links and customers the run wrote, and expect updates where
    // creates were sent.
    const Census census = takeCensus(sandbox.get("/_sandbox/state"));
    const Measured run = runOnce(options, sandbox, "full", dir + "/run-1", {concurrencySetting(1)});
    sandbox.stop();
    verdicts.expect(run, "full C=1 first run");
    std::int64_t differing = 0;
    for (std::size_t k = 0; k < kRequestKindCount; ++k) {
      // A kind missing from the statistics counts as 0 sent, so a kind that the census expects and
      // the run left out still shows up as a difference.
      const std::int64_t sent = run.stats["requests"].value(std::string(requestKindName(k)), std::int64_t{0});
      if (sent != census.requests[k]) {
        ++differing;
        fmt::print("  full C=1: {} requests: {} sent, {} expected\n", requestKindName(k), sent,
                   census.requests[k]);
      }
    }
    fmt::print(
        "\nfull mode, first run, C = 1: wall {:.2f} s, {} requests, {} kinds differing from the data set's\n",
        run.usage.wall.count(), run.total, differing);
    verdicts.target("full mode with C = 1 sends exactly the requests the data set asks", differing == 0);
  }
  if (!verdicts.problems.empty()) return 1;

  const auto free = economyAfterChange(options, workDir + "/concurrency", dataTime, false, verdicts);
  // After a void free run the paced ones are skipped; the empty array only gives the expression a
  // value, and the check below returns before it is read.
  const auto paced = verdicts.problems.empty()
                         ? economyAfterChange(options, workDir + "/concurrency", dataTime, true, verdicts)
                         : std::array<Measured, kConcurrencies.size()>{};
  if (!verdicts.problems.empty()) {
    fmt::print(stderr, "VOID: the concurrency benchmark's runs did not go through:\n");
    for (const std::string& problem : verdicts.problems) fmt::print(stderr, "  {}\n", problem);
    fmt::print(stderr, "logs: {}/concurrency\n", workDir);
    return 1;
  }

  fmt::print("\neconomy mode after the 2 % change\n");
  fmt::print("  {:>2} {:>9} {:>9} {:>10} {:>10} {:>10} {:>7}\n", "C", "requests", "Atera", "in flight",
             "bound s", "wall s", "ratio");
  std::array<double, kConcurrencies.size()> bounds{};
  for (std::size_t i = 0; i < kConcurrencies.size(); ++i) {
    const Measured& run = free[i];
    const auto sequential = static_cast<double>(run.total - run.concurrentReads);
    // Requests outside the concurrent reads cost one latency each, the reads a C-th of it. With 20
    // ms, 1000 requests and 800 of them concurrent reads, C = 1 gives 0.02 x (200 + 800) = 20 s
    // and C = 4 gives 0.02 x (200 + 200) = 8 s.
    bounds[i] = latency * (sequential + static_cast<double>(run.concurrentReads) / kConcurrencies[i]);
    // A latency of 0 makes the bound 0; the ratio is then printed as 0 instead of being divided.
    fmt::print("  {:>2} {:>9} {:>9} {:>10} {:>10.3f} {:>10.3f} {:>7.3f}\n", kConcurrencies[i], run.total,
               run.atera, run.concurrentReads, bounds[i], run.usage.wall.count(),
               bounds[i] > 0 ? run.usage.wall.count() / bounds[i] : 0.0);
  }
  fmt::print(
      "  bound: {} ms x (sequential requests + reads in flight / C); C = 4 is {:.2f} x faster than C = 1\n",
      options.latencyMs, free[0].usage.wall.count() / free[1].usage.wall.count());

  fmt::print("\neconomy mode after the 2 % change, quota {} per {} s, paced at {} a minute\n", kQuota,
             kQuotaWindowSeconds, kPace);
  fmt::print("  {:>2} {:>9} {:>6} {:>10} {:>10} {:>7}\n", "C", "Atera", "429", "bound s", "wall s", "ratio");
  std::array<double, kConcurrencies.size()> paceBounds{};
  for (std::size_t i = 0; i < kConcurrencies.size(); ++i) {
    const Measured& run = paced[i];
    const std::int64_t refused = run.stats["refused"]["quota"].get<std::int64_t>();
    // Refused requests are taken out, so that only served ones count. At 47.5 a second, 5700
    // served requests need at least 120 s.
    paceBounds[i] = static_cast<double>(run.atera - refused) / (static_cast<double>(kPace) / 60.0);
    fmt::print("  {:>2} {:>9} {:>6} {:>10.3f} {:>10.3f} {:>7.3f}\n", kConcurrencies[i], run.atera, refused,
               paceBounds[i], run.usage.wall.count(), run.usage.wall.count() / paceBounds[i]);
  }
  fmt::print("  bound: Atera requests / ({} / 60 s)\n\n", kPace);

  // The requests are compared kind by kind, as whole JSON objects, so a surplus in one kind cannot
  // hide a shortfall in another as it could in a total.
  verdicts.target("C = 1 and C = 4 leave the same end state and send the same requests, free and paced",
                  free[0].state == free[1].state && free[0].stats["requests"] == free[1].stats["requests"] &&
                      paced[0].state == paced[1].state &&
                      paced[0].stats["requests"] == paced[1].stats["requests"]);
  verdicts.target(
      fmt::format("economy after the change, C = 4: wall within {:.2f} x its bound", kConcurrentRatio),
      free[1].usage.wall.count() <= kConcurrentRatio * bounds[1]);
  verdicts.target("paced, C = 4: zero 429 answers",
                  paced[1].stats["refused"]["quota"].get<std::int64_t>() == 0);
  verdicts.target(fmt::format("paced, C = 4: wall within {:.2f} x the pace's bound", kPacedRatio),
                  paced[1].usage.wall.count() <= kPacedRatio * paceBounds[1]);
  return verdicts.allMet ? 0 : 3;
}

}  // namespace bench
