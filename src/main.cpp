// larkbridge: one synchronisation run between Salesforce, Atera and Teams per start.
#include <cstdio>
#include <optional>
#include <span>

#include "common/log.hpp"
#include "monitoring/run_end.hpp"
#include "monitoring/summary.hpp"
#include "plan/plan.hpp"
#include "run/run.hpp"
#include "safety/stop.hpp"
#include "startup/check.hpp"
#include "startup/cli.hpp"
#include "startup/init.hpp"
#include "startup/read_settings.hpp"
#include "startup/status.hpp"

int main(int argc, char** argv) {
  using larkbridge::cli::Action;
  // The command line is read before anything else, so that only a run or a check
  // ever reads a setting or contacts a service.
  const larkbridge::cli::Command command =
      larkbridge::cli::parse(std::span<const char* const>(argv + 1, argv + argc));
  if (command.action == Action::Check) return larkbridge::check(stdout);
  if (command.action == Action::Status) return larkbridge::status(command.instance, stdout, stderr);
  if (command.action != Action::Run && command.action != Action::DryRun) {
    return larkbridge::cli::answer(command, stdout, stderr);
  }
  const bool dryRun = command.action == Action::DryRun;
  // The plan alone on standard output, so that it can be kept or compared as it is.
  if (dryRun) common::log::setOutput(stderr);

  // First, before any thread exists: every later thread inherits the blocked signals.
  larkbridge::watchStopSignals();
  // One guard for the whole run: a fatal end of start-up leaves a summary with nothing done
  // yet, a fatal end of the run one with what it had done. A dry run leaves none, however it
  // ends, a bad setting included.
  larkbridge::Settings settings;
  larkbridge::RunResult result;
  std::optional<larkbridge::SummaryOnFatal> summaryOnFatal;
  if (!dryRun) summaryOnFatal.emplace(larkbridge::start, result, settings.monitoring);
  larkbridge::init(settings, dryRun);
  if (dryRun) {
    plan::Plan plan(stdout);
    larkbridge::run(settings, larkbridge::start, result, &plan);
    return result.exitStatus;
  }
  larkbridge::run(settings, larkbridge::start, result);
  larkbridge::reportEnd(settings.monitoring, larkbridge::summaryOf(larkbridge::start, result),
                        result.exitStatus);
  return result.exitStatus;
}
