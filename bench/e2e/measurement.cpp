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
constexpr double kLargeRssSpread = 0.10;  // between repetitions, (largest - smallest) / median

using Get = std::function<double(const RunMeasurement&)>;

// A figure over the repetitions: its median, and its spread, (largest - smallest) / median.
struct Stat {
  double median = 0;
  double spread = 0;
};

Stat statOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  Stat stat;
  stat.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  stat.spread = stat.median > 0 ? (values.back() - values.front()) / stat.median : 0;
  return stat;
}

using Slot = std::function<const RunMeasurement&(const ScenarioRuns&)>;

Slot modeSlot(std::size_t mode) {
  return [mode](const ScenarioRuns& runs) -> const RunMeasurement& { return runs.byMode[mode]; };
}

const RunMeasurement& baselineSlot(const ScenarioRuns& runs) { return runs.baseline; }

Stat stat(const std::vector<Repetition>& reps, std::size_t scenario, const Slot& slot, const Get& get) {
  std::vector<double> values;
  for (const Repetition& rep : reps) values.push_back(get(slot(rep[scenario])));
  return statOf(std::move(values));
}

std::string eachRun(const std::vector<Repetition>& reps, std::size_t scenario, const Slot& slot,
                    const Get& get) {
  std::string out;
  for (const Repetition& rep : reps) out += fmt::format(" {:.3f}", get(slot(rep[scenario])));
  return out;
}

std::string spreadText(const Stat& stat) { return fmt::format("±{:.1f} %", stat.spread * 100); }

double wallSeconds(const RunMeasurement& run) { return run.usage.wall.count(); }
double cpuSeconds(const RunMeasurement& run) { return (run.usage.userCpu + run.usage.systemCpu).count(); }
double rssMiB(const RunMeasurement& run) { return static_cast<double>(run.usage.peakRssKiB) / 1024.0; }
double cpuPerRequestUs(const RunMeasurement& run) {
  const std::int64_t requests = total(run.requests);
  return requests > 0 ? cpuSeconds(run) / static_cast<double>(requests) * 1e6 : 0;
}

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

// Each figure's median and spread, per mode.
struct Figures {
  Stat wall[2], cpu[2], rss[2], cpuPerRequest[2];
};

// One figure's row: the median and spread of each mode, economy's share of full's median, and
// with a baseline its median, spread and full mode's share of it.
void printFigure(std::string_view name, int decimals, const Stat (&byMode)[2], const Stat* baseline) {
  fmt::print("{:<36} {:>10.{}f} {:>8} {:>10.{}f} {:>8} {:>12}", name, byMode[kFull].median, decimals,
             spreadText(byMode[kFull]), byMode[kEconomy].median, decimals, spreadText(byMode[kEconomy]),
             ratioText(byMode[kEconomy].median, byMode[kFull].median));
  if (baseline) {
    fmt::print(" {:>10.{}f} {:>8} {:>13}", baseline->median, decimals, spreadText(*baseline),
               ratioText(byMode[kFull].median, baseline->median));
  }
  fmt::print("\n");
}

Figures printScenario(const Options& options, const std::vector<Repetition>& reps, std::size_t scenario) {
  const ScenarioRuns& first = reps.front()[scenario];  // request counts are the same in every repetition
  const RunMeasurement& full = first.byMode[kFull];
  const RunMeasurement& economy = first.byMode[kEconomy];
  const Census& census = first.census;
  const bool withBaseline = !options.baseline.empty();
  Figures f{};
  for (std::size_t mode = 0; mode < kModes.size(); ++mode) {
    f.wall[mode] = stat(reps, scenario, modeSlot(mode), wallSeconds);
    f.cpu[mode] = stat(reps, scenario, modeSlot(mode), cpuSeconds);
    f.rss[mode] = stat(reps, scenario, modeSlot(mode), rssMiB);
    f.cpuPerRequest[mode] = stat(reps, scenario, modeSlot(mode), cpuPerRequestUs);
  }

  fmt::print("\n== {} ==\n", scenarioTitle(scenario));
  if (!first.mutation.empty()) fmt::print("the mutation changed {}\n", first.mutation);
  fmt::print("{:<44} {:>10} {:>10} {:>10}", "requests by kind (counted by the sandbox)", "full", "expected",
             "economy");
  fmt::print("{}\n", withBaseline ? fmt::format(" {:>10}", "baseline") : "");
  const auto baselineCount = [&](std::int64_t count) {
    return withBaseline ? fmt::format(" {:>10}", count) : std::string();
  };
  for (std::size_t i = 0; i < kRequestKindCount; ++i) {
    fmt::print("  {:<42} {:>10} {:>10} {:>10}{}\n", requestKindName(i), full.requests[i], census.requests[i],
               economy.requests[i], baselineCount(first.baseline.requests[i]));
  }
  fmt::print("  {:<42} {:>10} {:>10} {:>10}{}\n", "total", total(full.requests), total(census.requests),
             total(economy.requests), baselineCount(total(first.baseline.requests)));
  fmt::print("  {:<42} {:>10} {:>10} {:>10}{}\n", "Atera requests", ateraRequests(full.requests),
             ateraRequests(census.requests), ateraRequests(economy.requests),
             baselineCount(ateraRequests(first.baseline.requests)));
  fmt::print("  {:<42} {:>10} {:>10} {:>10}{}\n", "Salesforce API calls (REST and login)",
             salesforceCalls(full.requests), salesforceCalls(census.requests),
             salesforceCalls(economy.requests), baselineCount(salesforceCalls(first.baseline.requests)));
  fmt::print("  {:<42} {:>10} {:>10} {:>10}\n", "upserts in flight, most (one, collection)",
             fmt::format("{}, {}", full.maxUpsertsInFlight, full.maxCollectionsInFlight), "",
             fmt::format("{}, {}", economy.maxUpsertsInFlight, economy.maxCollectionsInFlight));

  const std::int64_t sequential = total(full.requests) - countOf(full.requests, "sf.upsert");
  const double bound = options.latencyMs / 1000.0 * static_cast<double>(sequential + census.assetBatches);
  fmt::print("{:<36} {:>10} {:>8} {:>10} {:>8} {:>12}", "medians and spreads", "full", "spread", "economy",
             "spread", "economy/full");
  fmt::print("{}\n",
             withBaseline ? fmt::format(" {:>10} {:>8} {:>13}", "baseline", "spread", "full/baseline") : "");
  Stat baseline[4];
  if (withBaseline) {
    baseline[0] = stat(reps, scenario, baselineSlot, wallSeconds);
    baseline[1] = stat(reps, scenario, baselineSlot, cpuSeconds);
    baseline[2] = stat(reps, scenario, baselineSlot, cpuPerRequestUs);
    baseline[3] = stat(reps, scenario, baselineSlot, rssMiB);
  }
  printFigure("wall time, s", 3, f.wall, withBaseline ? &baseline[0] : nullptr);
  printFigure("CPU time, user + system, s", 3, f.cpu, withBaseline ? &baseline[1] : nullptr);
  printFigure("CPU per request, µs", 1, f.cpuPerRequest, withBaseline ? &baseline[2] : nullptr);
  printFigure("peak resident memory, MiB", 1, f.rss, withBaseline ? &baseline[3] : nullptr);
  if (bound > 0) {
    fmt::print("full mode's lower bound {} ms x ({} + {} batches) = {:.3f} s; wall {}\n", options.latencyMs,
               sequential, census.assetBatches, bound, ratioText(f.wall[kFull].median, bound));
  }
  fmt::print("run report, both modes as the data set expects: {}\n", countersText(full.reported));
  fmt::print("final state: the same in both modes\n");
  if (reps.size() > 1) {
    std::vector<std::pair<std::string, Slot>> slots;
    for (std::size_t mode = 0; mode < kModes.size(); ++mode) slots.emplace_back(kModes[mode], modeSlot(mode));
    if (withBaseline) slots.emplace_back("baseline", baselineSlot);
    for (const auto& [name, slot] : slots) {
      fmt::print("each {} run: wall{} s; CPU{} s; peak RSS{} MiB\n", name,
                 eachRun(reps, scenario, slot, wallSeconds), eachRun(reps, scenario, slot, cpuSeconds),
                 eachRun(reps, scenario, slot, rssMiB));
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
      "SYNC_MODE=economy, each on its own sandbox), medians and spreads ((largest - smallest) / median) "
      "shown; load average {} before, {} after\n",
      options.latencyMs, reps.size(), loadBefore, loadAfter);
  if (!options.baseline.empty())
    fmt::print(
        "baseline: {}, in full mode, on a sandbox of the same data after each repetition's two modes\n",
        options.baseline);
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
    target(verdict, figures[kFirstRun].wall[kFull].median <= kStandardWallRatio * bound,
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
    const double wallShare =
        figures[kAfterMutation].wall[kEconomy].median / figures[kAfterMutation].wall[kFull].median;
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
    const double cpuPerRequest = figures[kFirstRun].cpuPerRequest[kFull].median;
    target(verdict, cpuPerRequest <= kLargeCpuPerRequestUs,
           fmt::format("full, first run: CPU per request at most {:.0f} µs ({:.1f} µs)",
                       kLargeCpuPerRequestUs, cpuPerRequest));
    for (std::size_t scenario = 0; scenario < kScenarioCount; ++scenario) {
      const Figures& f = figures[scenario];
      for (std::size_t mode = 0; mode < kModes.size(); ++mode) {
        target(verdict, f.rss[mode].median <= kLargePeakRssMiB,
               fmt::format("{}, {}: peak resident memory at most {:.0f} MiB ({:.1f})", kModes[mode],
                           scenarioTitle(scenario), kLargePeakRssMiB, f.rss[mode].median));
        target(verdict, f.rss[mode].spread < kLargeRssSpread,
               fmt::format("{}, {}: peak resident memory's spread under {:.0f} % ({})", kModes[mode],
                           scenarioTitle(scenario), kLargeRssSpread * 100, spreadText(f.rss[mode])));
      }
      target(verdict, f.rss[kEconomy].median <= kLargeRssRatio * f.rss[kFull].median,
             fmt::format("economy, {}: peak resident memory at most {:.0f} x full mode's ({})",
                         scenarioTitle(scenario), kLargeRssRatio,
                         ratioText(f.rss[kEconomy].median, f.rss[kFull].median)));
    }
  }
  return verdict;
}

}  // namespace bench
