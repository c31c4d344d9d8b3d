// larkbridge: one synchronisation run between Salesforce, Atera and Teams per start.
#include <cstdio>
#include <span>

#include "check.hpp"
#include "cli.hpp"
#include "common/log.hpp"
#include "init.hpp"
#include "plan/plan.hpp"
#include "run.hpp"
#include "stop.hpp"
#include "summary.hpp"

int main(int argc, char** argv) {
  using larkbridge::cli::Action;
  // The command line is read before anything else, so that only a run or a check
  // ever reads a setting or contacts a service.
  const larkbridge::cli::Command command =
      larkbridge::cli::parse(std::span<const char* const>(argv + 1, argv + argc));
  if (command.action == Action::Check) return larkbridge::check(stdout);
  if (command.action != Action::Run && command.action != Action::DryRun) {
    return larkbridge::cli::answer(command, stdout, stderr);
  }
  const bool dryRun = command.action == Action::DryRun;
  // The plan alone on standard output, so that it can be kept or compared as it is.
  if (dryRun) common::log::setOutput(stderr);

  // First, before any thread exists: every later thread inherits the blocked signals.
  larkbridge::watchStopSignals();
  // A fatal end of start-up leaves a summary too, with nothing done yet.
  larkbridge::Settings settings;
  const larkbridge::RunResult nothingDoneYet;
  const larkbridge::SummaryOnFatal startupSummary(larkbridge::start, nothingDoneYet, settings.monitoring);
  larkbridge::init(settings, dryRun);
  if (dryRun) {
    plan::Plan plan(stdout);
    const larkbridge::RunResult result = larkbridge::run(settings, larkbridge::start, &plan);
    return result.exitStatus;
  }
  const larkbridge::RunResult result = larkbridge::run(settings, larkbridge::start);
  larkbridge::reportEnd(settings.monitoring, larkbridge::summaryOf(larkbridge::start, result),
                        result.exitStatus);
  return result.exitStatus;
}
