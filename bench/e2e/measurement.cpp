#include "measurement.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

namespace bench {
namespace {

constexpr double kStandardWallRatio = 1.10;
constexpr double kLargeCpuPerRequestUs = 100;
constexpr double kLargePeakRssMiB = 64;
// The economy mode's targets.
constexpr std::int64_t kMutatedSalesforceCalls = 15;
constexpr double kMutatedAteraShare = 0.40;
constexpr double kMutatedWallShare = 0.40;
constexpr double kWallShareLatencyMs = 20;  // the wall-time share is a target at this latency
constexpr std::int64_t kCheckInSalesforceCalls = 40;
constexpr double kFirstRunSalesforceShare = 0.03;
constexpr double kLargeRssRatio = 2.0;

using Get = std::function<double(const RunMeasurement&)>;

double median(const std::vector<Repetition>& reps, std::size_t scenario, std::size_t mode, const Get& get) {
  std::vector<double> values;
  for (const Repetition& rep : reps) values.push_back(get(rep[scenario].byMode[mode]));
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string eachRun(const std::vector<Repetition>& reps, std::size_t scenario, std::size_t mode,
                    const Get& get) {
  std::string out;
  for (const Repetition& rep : reps) out += fmt::format(" {:.3f}", get(rep[scenario].byMode[mode]));
  return out;
}

double wallSeconds(const RunMeasurement& run) { return run.usage.wall.count(); }
double cpuSeconds(const RunMeasurement& run) { return (run.usage.userCpu + run.usage.systemCpu).count(); }
double rssMiB(const RunMeasurement& run) { return static_cast<double>(run.usage.peakRssKiB) / 1024.0; }

std::int64_t sumOf(const RequestCounts& counts, std::string_view prefix) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < kRequestKindCount; ++i) {
    if (requestKindName(i).starts_with(prefix)) sum += counts[i];
  }
  return sum;
}

std::string ratioText(double part, double whole) {
  return whole > 0 ? fmt::format("{:.3f} x", part / whole) : std::string("-");
}

std::string countersText(const ReportCounters& c) {
  return fmt::format("customers {}/{} ({} errors), contacts {}/{} ({} errors), assets {}/{} ({} errors)",
                     c.customersSuccess, c.customersTotal, c.customersErrors, c.contactsSuccess,
                     c.contactsTotal, c.contactsErrors, c.assetsSuccess, c.assetsTotal, c.assetsErrors);
}

struct Figures {
  double wall[2], cpu[2], rss[2];
};

Figures printScenario(const Options& options, const std::vector<Repetition>& reps, std::size_t scenario) {
  const ScenarioRuns& first = reps.front()[scenario];  // request counts are the same in every repetition
  const RunMeasurement& full = first.byMode[kFull];
  const RunMeasurement& economy = first.byMode[kEconomy];
  const Census& census = first.census;
  Figures f{};
  for (std::size_t mode = 0; mode < kModes.size(); ++mode) {
    f.wall[mode] = median(reps, scenario, mode, wallSeconds);
    f.cpu[mode] = median(reps, scenario, mode, cpuSeconds);
    f.rss[mode] = median(reps, scenario, mode, rssMiB);
  }

  fmt::print("\n== {} ==\n", scenarioTitle(scenario));
  if (!first.mutation.empty()) fmt::print("the mutation changed {}\n", first.mutation);
  fmt::print("{:<44} {:>10} {:>10} {:>10}\n", "requests by kind (counted by the sandbox)", "full", "expected",
             "economy");
  for (std::size_t i = 0; i < kRequestKindCount; ++i) {
    fmt::print("  {:<42} {:>10} {:>10} {:>10}\n", requestKindName(i), full.requests[i], census.requests[i],
               economy.requests[i]);
  }
  fmt::print("  {:<42} {:>10} {:>10} {:>10}\n", "total", total(full.requests), total(census.requests),
             total(economy.requests));
  fmt::print("  {:<42} {:>10} {:>10} {:>10}\n", "Atera requests", ateraRequests(full.requests),
             ateraRequests(census.requests), ateraRequests(economy.requests));
  fmt::print("  {:<42} {:>10} {:>10} {:>10}\n", "Salesforce API calls (REST and login)",
             salesforceCalls(full.requests), salesforceCalls(census.requests),
             salesforceCalls(economy.requests));
  fmt::print("  {:<42} {:>10} {:>10} {:>10}\n", "upserts in flight, most (one, collection)",
             fmt::format("{}, {}", full.maxUpsertsInFlight, full.maxCollectionsInFlight), "",
             fmt::format("{}, {}", economy.maxUpsertsInFlight, economy.maxCollectionsInFlight));

  const std::int64_t sequential = total(full.requests) - countOf(full.requests, "sf.upsert");
  const double bound = options.latencyMs / 1000.0 * static_cast<double>(sequential + census.assetBatches);
  fmt::print("{:<44} {:>10} {:>10} {:>10}\n", "", "full", "economy", "economy/full");
  fmt::print("{:<44} {:>10.3f} {:>10.3f} {:>12}\n", "wall time, s", f.wall[kFull], f.wall[kEconomy],
             ratioText(f.wall[kEconomy], f.wall[kFull]));
  fmt::print("{:<44} {:>10.3f} {:>10.3f} {:>12}\n", "CPU time, user + system, s", f.cpu[kFull],
             f.cpu[kEconomy], ratioText(f.cpu[kEconomy], f.cpu[kFull]));
  fmt::print("{:<44} {:>10.1f} {:>10.1f} {:>12}\n", "peak resident memory, MiB", f.rss[kFull],
             f.rss[kEconomy], ratioText(f.rss[kEconomy], f.rss[kFull]));
  if (bound > 0) {
    fmt::print("full mode's lower bound {} ms x ({} + {} batches) = {:.3f} s; wall {}\n", options.latencyMs,
               sequential, census.assetBatches, bound, ratioText(f.wall[kFull], bound));
  }
  fmt::print("run report, both modes as the data set expects: {}\n", countersText(full.reported));
  fmt::print("final state: the same in both modes\n");
  if (reps.size() > 1) {
    for (std::size_t mode = 0; mode < kModes.size(); ++mode) {
      fmt::print("each {} run: wall{} s; CPU{} s; peak RSS{} MiB\n", kModes[mode],
                 eachRun(reps, scenario, mode, wallSeconds), eachRun(reps, scenario, mode, cpuSeconds),
                 eachRun(reps, scenario, mode, rssMiB));
    }
  }
  return f;
}

void target(Verdict& verdict, bool met, const std::string& text) {
  fmt::print("  {}: {}\n", text, met ? "met" : "MISSED");
  verdict.allMet = verdict.allMet && met;
}

}  // namespace

std::string_view scenarioTitle(std::size_t scenario) {
  static constexpr std::array<std::string_view, kScenarioCount> kTitles = {
      "first run, from the data set", "second run, after a 2 % mutation",
      "second run, after every fresh device checked in"};
  return kTitles[scenario];
}

std::int64_t salesforceCalls(const RequestCounts& counts) { return sumOf(counts, "sf."); }
std::int64_t ateraRequests(const RequestCounts& counts) { return sumOf(counts, "atera."); }

Verdict printTables(const Options& options, const std::vector<Repetition>& reps,
                    const std::string& loadBefore, const std::string& loadAfter) {
  fmt::print("larkbridge end-to-end benchmark, set {}: {}\n", options.set, options.sizes.generatorArgument());
  fmt::print(
      "latency {} ms per service request; {} repetition(s) of three runs per mode (SYNC_MODE=full, "
      "SYNC_MODE=economy, each on its own sandbox), medians shown; load average {} before, {} after\n",
      options.latencyMs, reps.size(), loadBefore, loadAfter);
  std::array<Figures, kScenarioCount> figures{};
  for (std::size_t scenario = 0; scenario < kScenarioCount; ++scenario)
    figures[scenario] = printScenario(options, reps, scenario);

  Verdict verdict;
  if (!options.checkTargets) return verdict;
  verdict.targetsChecked = true;
  const auto& runs = reps.front();
  const auto calls = [&](std::size_t scenario, std::size_t mode) {
    return salesforceCalls(runs[scenario].byMode[mode].requests);
  };
  fmt::print("\ntargets:\n");
  if (options.set == "standard" || options.set == "standard-20ms") {
    const RunMeasurement& full = runs[kFirstRun].byMode[kFull];
    const std::int64_t sequential = total(full.requests) - countOf(full.requests, "sf.upsert");
    const double bound =
        options.latencyMs / 1000.0 * static_cast<double>(sequential + runs[kFirstRun].census.assetBatches);
    target(verdict, figures[kFirstRun].wall[kFull] <= kStandardWallRatio * bound,
           fmt::format("full, first run: wall time within {:.2f} x the lower bound", kStandardWallRatio));
    target(verdict, calls(kAfterMutation, kEconomy) <= kMutatedSalesforceCalls,
           fmt::format("economy, after a 2 % mutation: at most {} Salesforce API calls ({})",
                       kMutatedSalesforceCalls, calls(kAfterMutation, kEconomy)));
    const double ateraShare =
        static_cast<double>(ateraRequests(runs[kAfterMutation].byMode[kEconomy].requests)) /
        static_cast<double>(ateraRequests(runs[kAfterMutation].byMode[kFull].requests));
    target(verdict, ateraShare <= kMutatedAteraShare,
           fmt::format(
               "economy, after a 2 % mutation: Atera requests at most {:.0f} % of full mode's ({:.1f} %)",
               kMutatedAteraShare * 100, ateraShare * 100));
    const double wallShare = figures[kAfterMutation].wall[kEconomy] / figures[kAfterMutation].wall[kFull];
    const std::string wallText = fmt::format(
        "economy, after a 2 % mutation: wall time at most {:.0f} % of full mode's at {} ms ({:.1f} %)",
        kMutatedWallShare * 100, kWallShareLatencyMs, wallShare * 100);
    if (options.latencyMs == kWallShareLatencyMs) {
      target(verdict, wallShare <= kMutatedWallShare, wallText);
    } else {
      fmt::print("  {}: not at this latency (--set standard-20ms)\n", wallText);
    }
    target(verdict, calls(kAfterCheckIn, kEconomy) <= kCheckInSalesforceCalls,
           fmt::format("economy, after the check-in: at most {} Salesforce API calls ({})",
                       kCheckInSalesforceCalls, calls(kAfterCheckIn, kEconomy)));
    const double firstShare =
        static_cast<double>(calls(kFirstRun, kEconomy)) / static_cast<double>(calls(kFirstRun, kFull));
    target(verdict, firstShare <= kFirstRunSalesforceShare,
           fmt::format("economy, first run: Salesforce API calls at most {:.0f} % of full mode's ({:.2f} %)",
                       kFirstRunSalesforceShare * 100, firstShare * 100));
  } else if (options.set == "large") {
    const RunMeasurement& full = runs[kFirstRun].byMode[kFull];
    const double cpuPerRequestUs =
        figures[kFirstRun].cpu[kFull] / static_cast<double>(total(full.requests)) * 1e6;
    target(verdict, cpuPerRequestUs <= kLargeCpuPerRequestUs,
           fmt::format("full, first run: CPU per request at most {:.0f} µs ({:.1f} µs)",
                       kLargeCpuPerRequestUs, cpuPerRequestUs));
    target(verdict, figures[kFirstRun].rss[kFull] <= kLargePeakRssMiB,
           fmt::format("full, first run: peak resident memory at most {:.0f} MiB", kLargePeakRssMiB));
    for (std::size_t scenario = 0; scenario < kScenarioCount; ++scenario) {
      const Figures& f = figures[scenario];
      target(verdict, f.rss[kEconomy] <= kLargeRssRatio * f.rss[kFull],
             fmt::format("economy, {}: peak resident memory at most {:.0f} x full mode's ({})",
                         scenarioTitle(scenario), kLargeRssRatio, ratioText(f.rss[kEconomy], f.rss[kFull])));
    }
  }
  return verdict;
}

}  // namespace bench
