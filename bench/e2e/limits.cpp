/*
 * Measures how larkbridge fares when the sandbox limits or refuses its requests. For each mode
 * runMode makes six runs on four sandboxes: two undisturbed, one under a quota, one under the same
 * quota with larkbridge pacing itself, and one with injected 503 answers followed by one without.
 * runOnce collects what a run leaves behind: statistics, summary, report and end state. The
 * undisturbed runs are the reference for the other end states. A problem makes the benchmark void
 * and stops it before the next mode, while a missed target only changes the exit status.
 */
#include "limits.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "census.hpp"
#include "measurement.hpp"
#include "process/child.hpp"
#include "run_report.hpp"
#include "sandbox.hpp"

namespace bench {
namespace {

using nlohmann::json;

// The quota of the targets: 500 requests per 10 seconds, long beside Retry-After's second.
constexpr std::int64_t kQuota = 500;
constexpr std::int64_t kQuotaWindowSeconds = 10;
// 500 / 10 = 50 a second. The cast keeps the division from being an integer one, which would drop
// a fraction for other quotas.
constexpr double kQuotaPerSecond = static_cast<double>(kQuota) / kQuotaWindowSeconds;
// ATERA_RATE_LIMIT at 95 % of it, in requests a minute.
constexpr std::int64_t kPace = kQuota * 60 / kQuotaWindowSeconds * 95 / 100;
constexpr double kFaultPercent = 5;

// What one run leaves behind. summary may be a discarded JSON value and reports may lack counters,
// so both need a test before their contents are used.
struct LimitedRun {
  process::Ended usage;
  json stats;
  json summary;
  ReceivedReports reports;
  std::string state;             // comparable
  std::int64_t ateraServed = 0;  // Atera requests not refused by the quota
};

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Performs one run on a sandbox that may have had others. The counters are reset first, so the
// statistics cover this run alone. The directory should differ from run to run, because the logs
// and the summary file are named only by it.
LimitedRun runOnce(const Options& options, const SandboxProcess& sandbox, std::string_view mode,
                   const std::string& dir, const std::vector<std::string>& extraEnvironment) {
  std::filesystem::create_directories(dir);
  sandbox.post("/_sandbox/stats/reset", "");
  std::vector<std::string> env = sandbox.larkbridgeEnvironment(mode);
  env.push_back(fmt::format("SUMMARY_FILE={}/summary.json", dir));
  env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
  LimitedRun run;
  {
    process::Child larkbridge(
        process::Launch{{options.larkbridge}, env, dir, dir + "/larkbridge.log", dir + "/larkbridge.err"});
    run.usage = larkbridge.wait();
  }
  run.stats = json::parse(sandbox.get("/_sandbox/stats"));
  // The last argument turns exceptions off: an absent or malformed summary becomes a discarded
  // value, which failuresOf recognizes with is_object().
  run.summary = json::parse(readFile(dir + "/summary.json"), nullptr, false);
  run.reports = reportsFromState(sandbox.get("/_sandbox/state?sections=teams"));
  run.state = sandbox.get("/_sandbox/state?form=comparable");
  for (const auto& [kind, count] : run.stats["requests"].items()) {
    if (kind.starts_with("atera.")) run.ateraServed += count.get<std::int64_t>();
  }
  // The request counts include refused ones, so the quota's refusals come off. Of 5200 Atera
  // requests with 200 refused, 5000 were served, and the bounds are computed from that figure.
  run.ateraServed -= run.stats["refused"]["quota"].get<std::int64_t>();
  return run;
}

// 5 % of the requests of every Atera and Salesforce kind, each kind drawing from its own seed.
std::string faultRules() {
  json rules = json::array();
  std::uint64_t seed = 1;
  for (std::size_t i = 0; i < kRequestKindCount; ++i) {
    const std::string kind(requestKindName(i));
    // Kinds with other prefixes, such as teams.post, get no rule, so no fault stands in the way of
    // the report that each run must deliver. The skip comes before seed++, so the seeds run 1, 2,
    // 3 without gaps.
    if (!kind.starts_with("atera.") && !kind.starts_with("sf.")) continue;
    rules.push_back({{"endpoint", kind},
                     {"mode", "status"},
                     {"status", 503},
                     {"percent", kFaultPercent},
                     {"seed", seed++}});
  }
  return rules.dump();
}

// The failed records of a faulted run, by why: a creation answered 503 (never sent again), a
// contact refused because its customer's creation failed in the same run, anything else.
struct Failures {
  std::int64_t creations = 0, followers = 0, others = 0;
  std::vector<std::string> otherReasons;
};

Failures failuresOf(const json& summary) {
  Failures f;
  if (!summary.is_object()) return f;
  for (const json& record : summary["failed_records"]) {
    const std::string reason = record.value("reason", "");
    // A record without an Atera number is taken as a failed creation, whatever its kind.
    const bool creation = record["atera_number"].is_null();
    // The order matters: a contact whose own creation was answered 503 counts as a creation, not
    // as a follower. A contact without a number that got a 400 is a follower, while the same 400
    // on a record that has a number falls into others.
    if (creation && reason.find("returned status code 503") != std::string::npos) {
      ++f.creations;
    } else if (creation && record.value("kind", "") == "contact" &&
               reason.find("returned status code 400") != std::string::npos) {
      ++f.followers;
    } else {
      ++f.others;
      // Five reasons are kept for the printout; the count above goes on past them.
      if (f.otherReasons.size() < 5) f.otherReasons.push_back(record.value("kind", "") + ": " + reason);
    }
  }
  return f;
}

struct Verdicts {
  bool checked = false;
  bool allMet = true;
  std::vector<std::string> problems;  // a void run

  void target(const std::string& what, bool met) {
    fmt::print("  target {}: {}\n", what, !checked ? "not checked" : met ? "met" : "MISSED");
    if (checked && !met) allMet = false;
  }
  // Unlike a missed target, a problem counts whether or not targets are checked.
  void expect(bool ok, const std::string& problem) {
    if (!ok) problems.push_back(problem);
  }
};

// Makes all six runs of a mode before judging any of them, since the targets compare runs from
// different sandboxes. It returns nothing: the outcome is in verdicts, and the caller looks at
// problems after each mode.
void runMode(const Options& options, std::string_view mode, const std::string& dir,
             const std::string& dataTime, Verdicts& verdicts) {
  const std::string quota = fmt::format("{}/{}", kQuota, kQuotaWindowSeconds);
  for (const char* sub : {"/clean", "/quota", "/paced", "/faults"})
    std::filesystem::create_directories(dir + sub);

  // The first run is the reference for the quota and paced runs, which also start from fresh data.
  // The second is the reference for the run after the faults, which is likewise the second on its
  // sandbox.
  SandboxProcess clean(options, dir + "/clean", dataTime);
  const LimitedRun first = runOnce(options, clean, mode, dir + "/clean/run-1", {});
  const LimitedRun second = runOnce(options, clean, mode, dir + "/clean/run-2", {});
  clean.stop();

  // ATERA_RATE_LIMIT is not passed here, so this run shows the waiting after 429 answers. The
  // paced sandbox below has the same quota and differs only by that setting.
  SandboxProcess throttled(options, dir + "/quota", dataTime, {"--atera-rate", quota});
  const LimitedRun waited = runOnce(options, throttled, mode, dir + "/quota/run", {});
  throttled.stop();

  SandboxProcess pacedSandbox(options, dir + "/paced", dataTime, {"--atera-rate", quota});
  const LimitedRun paced =
      runOnce(options, pacedSandbox, mode, dir + "/paced/run", {fmt::format("ATERA_RATE_LIMIT={}", kPace)});
  pacedSandbox.stop();

  SandboxProcess faulty(options, dir + "/faults", dataTime);
  // The rules go in after the sandbox starts and before run-1; the empty list ahead of run-2 makes
  // that the run without faults, on the state the faulted run left.
  faulty.post("/_sandbox/faults", faultRules());
  const LimitedRun faulted = runOnce(options, faulty, mode, dir + "/faults/run-1", {});
  faulty.post("/_sandbox/faults", "[]");
  const LimitedRun mended = runOnce(options, faulty, mode, dir + "/faults/run-2", {});
  faulty.stop();

  // Also the precondition of noErrors, which dereferences the counters without a test and so may
  // only be given runs that passed this check.
  const auto ok = [](const LimitedRun& run) {
    return run.usage.exitStatus == 0 && run.reports.count >= 1 && run.reports.counters.has_value();
  };
  const auto noErrors = [](const LimitedRun& run) {
    const ReportCounters& c = *run.reports.counters;
    return c.customersErrors == 0 && c.contactsErrors == 0 && c.assetsErrors == 0;
  };
  for (const auto* run : {&first, &second, &waited, &paced, &faulted, &mended}) {
    verdicts.expect(ok(*run), fmt::format("{} mode: a run did not reach its end with a report (status {})",
                                          mode, run->usage.exitStatus));
  }
  // Everything below reads the reports' counters, so a run without them has to end the mode here.
  if (!verdicts.problems.empty()) return;
  // A problem found here does not return: the figures and targets are still printed, and
  // limitsBenchmark then declares the benchmark void.
  verdicts.expect(noErrors(first), fmt::format("{} mode: the unthrottled run failed records", mode));

  // The least time the served requests can take at the full rate: 5000 at 50 a second need 100 s,
  // and the target below then allows 125 s.
  const double quotaBound = static_cast<double>(waited.ateraServed) / kQuotaPerSecond;
  // The same at the pace: 2850 served requests at 47.5 a second need 60 s, and the target allows
  // 66 s.
  const double paceBound = static_cast<double>(paced.ateraServed) / (static_cast<double>(kPace) / 60.0);
  const Failures failed = failuresOf(faulted.summary);
  // Counts the answers given by the fault rules, apart from the quota's refusals; this sandbox was
  // started without a quota.
  const std::int64_t injected = faulted.stats["refused"]["rules"].get<std::int64_t>();
  std::int64_t faultedRequests = 0;
  for (const auto& [kind, count] : faulted.stats["requests"].items())
    faultedRequests += count.get<std::int64_t>();

  fmt::print("\n{} mode\n", mode);
  fmt::print("  unthrottled run: wall {:.2f} s, {} Atera requests\n", first.usage.wall.count(),
             first.ateraServed);
  fmt::print(
      "  quota {} per {} s, waited out: wall {:.2f} s, {} Atera requests served, {} answered 429; "
      "lower bound {:.2f} s, ratio {:.3f}\n",
      kQuota, kQuotaWindowSeconds, waited.usage.wall.count(), waited.ateraServed,
      waited.stats["refused"]["quota"].get<std::int64_t>(), quotaBound,
      waited.usage.wall.count() / quotaBound);
  fmt::print(
      "  quota paced at {} a minute: wall {:.2f} s, {} Atera requests, {} answered 429; lower bound "
      "{:.2f} s, ratio {:.3f}\n",
      kPace, paced.usage.wall.count(), paced.ateraServed, paced.stats["refused"]["quota"].get<std::int64_t>(),
      paceBound, paced.usage.wall.count() / paceBound);
  fmt::print(
      "  {} % answered 503: wall {:.2f} s, {} requests, {} answered 503; failed records: {} creations "
      "answered 503, {} contacts of a customer whose creation failed, {} others\n",
      kFaultPercent, faulted.usage.wall.count(), faultedRequests, injected, failed.creations,
      failed.followers, failed.others);
  for (const std::string& reason : failed.otherReasons) fmt::print("    other: {}\n", reason);
  fmt::print("  after one more run without faults: wall {:.2f} s, {}\n", mended.usage.wall.count(),
             mended.state == second.state ? "the state of two unfaulted runs"
                                          : "NOT the state of two unfaulted runs");

  verdicts.target("under the quota: zero failed records", noErrors(waited));
  verdicts.target("under the quota: the unthrottled run's end state", waited.state == first.state);
  verdicts.target("under the quota: wall at most 1.25 x its lower bound",
                  waited.usage.wall.count() <= 1.25 * quotaBound);
  verdicts.target("paced: zero 429 answers", paced.stats["refused"]["quota"].get<std::int64_t>() == 0);
  verdicts.target("paced: zero failed records and the unthrottled end state",
                  noErrors(paced) && paced.state == first.state);
  verdicts.target("paced: wall at most 1.10 x its lower bound", paced.usage.wall.count() <= 1.10 * paceBound);
  // Failed creations and their followers are expected under faults, so only the remaining failures
  // miss the target. That the run reached its end was already required by ok above.
  verdicts.target(
      "faults: no run ended early, every failed record a creation answered 503 (or a contact of "
      "its customer)",
      failed.others == 0);
  verdicts.target("faults: after one more run, the end state of unfaulted runs",
                  mended.state == second.state);
}

}  // namespace

// Runs the modes in turn, each in a directory of its own but with one data time. Void runs are
// reported before targets are considered, so status 1 wins over 3; with targets unchecked, allMet
// stays true and the status is 0.
int limitsBenchmark(const Options& options, const std::string& workDir) {
  Verdicts verdicts;
  verdicts.checked = options.checkTargets;
  const std::string dataTime = timeText();
  fmt::print("larkbridge within the services' limits: {}, latency {} ms\n", options.sizes.generatorArgument(),
             options.latencyMs);
  for (const std::string_view mode : kModes) {
    runMode(options, mode, fmt::format("{}/limits/{}", workDir, mode), dataTime, verdicts);
    if (!verdicts.problems.empty()) break;
  }
  if (!verdicts.problems.empty()) {
    fmt::print(stderr, "VOID: the limits benchmark's runs did not go through:\n");
    for (const std::string& problem : verdicts.problems) fmt::print(stderr, "  {}\n", problem);
    fmt::print(stderr, "logs: {}/limits\n", workDir);
    return 1;
  }
  return verdicts.allMet ? 0 : 3;
}

}  // namespace bench
