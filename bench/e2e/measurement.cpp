#include "measurement.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace bench {
namespace {

constexpr double kStandardWallRatio = 1.10;
constexpr double kLargeCpuPerRequestUs = 100;
constexpr double kLargePeakRssMiB = 64;

template <class Get>
double median(const std::vector<RunMeasurement>& runs, Get get) {
  std::vector<double> values;
  for (const RunMeasurement& run : runs) values.push_back(get(run));
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <class Get>
std::string eachRun(const std::vector<RunMeasurement>& runs, Get get) {
  std::string out;
  for (const RunMeasurement& run : runs) out += fmt::format(" {:.3f}", get(run));
  return out;
}

double cpuSeconds(const RunMeasurement& run) { return (run.usage.userCpu + run.usage.systemCpu).count(); }
double rssMiB(const RunMeasurement& run) { return static_cast<double>(run.usage.peakRssKiB) / 1024.0; }

std::string verdictText(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

Verdict printTable(const Options& options, const Census& census, const std::vector<RunMeasurement>& runs,
                   const std::string& loadBefore, const std::string& loadAfter) {
  const RunMeasurement& first = runs.front();  // request counts are the same in every run
  const std::int64_t requests = total(first.requests);
  const std::int64_t sequential = requests - countOf(first.requests, "sf.upsert");
  const double boundSeconds =
      options.latencyMs / 1000.0 * static_cast<double>(sequential + census.assetBatches);
  const double wall = median(runs, [](const RunMeasurement& r) { return r.usage.wall.count(); });
  const double cpu = median(runs, cpuSeconds);
  const double user = median(runs, [](const RunMeasurement& r) { return r.usage.userCpu.count(); });
  const double system = median(runs, [](const RunMeasurement& r) { return r.usage.systemCpu.count(); });
  const double cpuPerRequestUs = cpu / static_cast<double>(requests) * 1e6;
  const double rss = median(runs, rssMiB);

  fmt::print("larkbridge end-to-end benchmark, set {}: {}\n", options.set, options.sizes.generatorArgument());
  fmt::print(
      "latency {} ms per service request; {} run(s), medians shown; load average {} before, {} after\n\n",
      options.latencyMs, runs.size(), loadBefore, loadAfter);
  fmt::print("{:<44} {:>12} {:>12}\n", "requests by kind (counted by the sandbox)", "counted", "expected");
  for (std::size_t i = 0; i < kRequestKindCount; ++i) {
    fmt::print("  {:<42} {:>12} {:>12}\n", requestKindName(i), first.requests[i], census.requests[i]);
  }
  fmt::print("  {:<42} {:>12} {:>12}\n", "total", requests, total(census.requests));
  fmt::print("  {:<42} {:>12}\n", "sequential (all but sf.upsert)", sequential);
  fmt::print("  {:<42} {:>12}\n", "asset batches (5 listed agents, 1+ fresh)", census.assetBatches);
  fmt::print("  {:<42} {:>12}\n\n", "upserts in flight at most", first.maxUpsertsInFlight);

  const std::string bound =
      fmt::format("lower bound {} ms x ({} + {})", options.latencyMs, sequential, census.assetBatches);
  fmt::print("{:<44} {:>12.3f} s\n", bound, boundSeconds);
  if (boundSeconds > 0) {
    fmt::print("{:<44} {:>12.3f} s   {:.3f} x the bound\n", "wall time", wall, wall / boundSeconds);
  } else {
    fmt::print("{:<44} {:>12.3f} s\n", "wall time", wall);
  }
  fmt::print("{:<44} {:>12.3f} s   (user {:.3f} s, system {:.3f} s)\n", "CPU time, user + system", cpu, user,
             system);
  fmt::print("{:<44} {:>12.1f} µs\n", "CPU per request", cpuPerRequestUs);
  fmt::print("{:<44} {:>12.1f} MiB\n", "peak resident memory", rss);
  const ReportCounters& c = first.reported;
  fmt::print(
      "run report, as the data set expects: customers {}/{} ({} errors), contacts {}/{} ({} errors), "
      "assets {}/{} ({} errors)\n",
      c.customersSuccess, c.customersTotal, c.customersErrors, c.contactsSuccess, c.contactsTotal,
      c.contactsErrors, c.assetsSuccess, c.assetsTotal, c.assetsErrors);
  if (runs.size() > 1) {
    fmt::print("each run: wall{} s; CPU{} s; peak RSS{} MiB\n",
               eachRun(runs, [](const RunMeasurement& r) { return r.usage.wall.count(); }),
               eachRun(runs, cpuSeconds), eachRun(runs, rssMiB));
  }

  Verdict verdict;
  if (!options.checkTargets) return verdict;
  verdict.targetsChecked = true;
  fmt::print("\ntargets:\n");
  if (options.set == "standard") {
    const bool met = wall <= kStandardWallRatio * boundSeconds;
    fmt::print("  wall time within {:.2f} x the lower bound: {}\n", kStandardWallRatio, verdictText(met));
    verdict.allMet = met;
  } else if (options.set == "large") {
    const bool cpuMet = cpuPerRequestUs <= kLargeCpuPerRequestUs;
    const bool rssMet = rss <= kLargePeakRssMiB;
    fmt::print("  CPU per request at most {:.0f} µs: {}\n", kLargeCpuPerRequestUs, verdictText(cpuMet));
    fmt::print("  peak resident memory at most {:.0f} MiB: {}\n", kLargePeakRssMiB, verdictText(rssMet));
    verdict.allMet = cpuMet && rssMet;
  }
  return verdict;
}

}  // namespace bench
