// larkbridge-bench: runs larkbridge against larkbridge-sandbox with a generated data set and
// a fixed latency, checks that the run synced everything, and prints requests, the lower
// bound of the wall time, CPU and memory (see bench/run, which builds and calls it).
//
// Exit status: 0 done (targets met, or none checked); 1 a run was void or could not be made;
// 2 a bad command line; 3 a target was missed.
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "census.hpp"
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

// The settings of a run against the sandbox, and nothing else: no proxy, no .env (the run's
// directory holds none).
std::vector<std::string> larkbridgeEnvironment(const SandboxProcess& sandbox) {
  const std::string base = sandbox.baseUrl();
  return {"LOG_LEVEL=info", "ATERA_TOKEN=sandbox-atera-key", fmt::format("ATERA_API_URL={}/api/v3/", base),
          fmt::format("SALESFORCE_LOGIN_URL={}", base), "SALESFORCE_USER=demo@larkbridge.example",
          "SALESFORCE_PWD=sandbox-password", "SALESFORCE_SECURITY_TOKEN=sandbox-token",
          "SALESFORCE_CLIENT_ID=larkbridge-demo", fmt::format("TEAMS_URL={}/webhookb2/benchmark", base),
          // The sandbox's host is no connector host: name the message its endpoint takes.
          "TEAMS_WEBHOOK_FORMAT=connector"};
}

RequestCounts countsFromStats(const std::string& statsJson, std::int64_t& maxUpsertsInFlight) {
  const auto stats = nlohmann::json::parse(statsJson);
  RequestCounts counts{};
  for (std::size_t i = 0; i < kRequestKindCount; ++i) {
    counts[i] = stats.at("requests").value(std::string(requestKindName(i)), std::int64_t{0});
  }
  maxUpsertsInFlight = stats.at("maxInFlight").value("sf.upsert", std::int64_t{0});
  return counts;
}

// What makes a run void: it did not go through, or did not do what the data set asks.
std::vector<std::string> problemsOf(const RunMeasurement& run, const Census& census,
                                    const ReceivedReports& reports) {
  std::vector<std::string> problems;
  if (run.usage.exitStatus != 0)
    problems.push_back(fmt::format("larkbridge ended with status {}", run.usage.exitStatus));
  for (std::size_t i = 0; i < kRequestKindCount; ++i) {
    if (run.requests[i] != census.requests[i]) {
      problems.push_back(fmt::format("{} requests: {} counted, {} expected", requestKindName(i),
                                     run.requests[i], census.requests[i]));
    }
  }
  if (reports.count != 1)
    problems.push_back(fmt::format("{} Teams reports received, 1 expected", reports.count));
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
  return problems;
}

// One run: a fresh sandbox (a second run would update what the first created), larkbridge
// against it, then the sandbox's counts and the report it received.
RunMeasurement runOnce(const Options& options, const std::string& dir, std::optional<Census>& census,
                       std::vector<std::string>& problems) {
  std::filesystem::create_directories(dir);
  SandboxProcess sandbox(options, dir);
  if (!census) census = takeCensus(sandbox.get("/_sandbox/state"));

  RunMeasurement run;
  {
    process::Child larkbridge(process::Launch{{options.larkbridge},
                                              larkbridgeEnvironment(sandbox),
                                              dir,
                                              dir + "/larkbridge.log",
                                              dir + "/larkbridge.err"});
    run.usage = larkbridge.wait();
  }
  run.requests = countsFromStats(sandbox.get("/_sandbox/stats"), run.maxUpsertsInFlight);
  const ReceivedReports reports = reportsFromState(sandbox.get("/_sandbox/state?sections=teams"));
  sandbox.stop();
  if (reports.counters) run.reported = *reports.counters;
  problems = problemsOf(run, *census, reports);
  return run;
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

  const std::string loadBefore = loadAverage();
  std::optional<Census> census;
  std::vector<RunMeasurement> runs;
  for (int i = 1; i <= options.runs; ++i) {
    const std::string dir = fmt::format("{}/run-{}", work, i);
    std::vector<std::string> problems;
    runs.push_back(runOnce(options, dir, census, problems));
    fmt::print(stderr, "run {}/{}: wall {:.3f} s\n", i, options.runs, runs.back().usage.wall.count());
    if (!problems.empty()) {
      fmt::print(stderr, "VOID: run {} did not sync the data set, so its figures mean nothing:\n", i);
      for (const std::string& problem : problems) fmt::print(stderr, "  {}\n", problem);
      fmt::print(stderr, "logs: {}\n", dir);
      return 1;
    }
  }
  const Verdict verdict = printTable(options, *census, runs, loadBefore, loadAverage());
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
