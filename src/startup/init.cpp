// The order of start-up is part of its behaviour: the start time comes before the
// settings file so that reading it counts in the run's duration; the lock comes before the
// first outside call, and the Salesforce login is the last step.
#include "startup/init.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "common/log.hpp"
#include "monitoring/fatal_card.hpp"
#include "monitoring/ping.hpp"
#include "monitoring/run_end.hpp"
#include "monitoring/summary.hpp"
#include "safety/run_lock.hpp"
#include "safety/stop.hpp"
#include "startup/read_settings.hpp"
#include "startup/salesforce_login.hpp"

namespace larkbridge {

namespace {

// What a signal or the deadline that ends start-up leaves: the summary files and the end
// ping, and for the deadline the failed night's card. On the watching thread, past the
// deadline: the card has the grace a stopped run's report has.
StartUpEnd startUpEnd(Monitoring monitoring) {
  return [monitoring = std::move(monitoring)](const Interruption& interruption) {
    RunResult nothingDone;
    nothingDone.interruption = interruption;
    nothingDone.exitStatus = interruption.runTimeout() ? 1 : 128 + interruption.signal;
    const RunSummary summary = summaryOf(start, nothingDone);
    reportEnd(monitoring, summary, nothingDone.exitStatus);
    if (interruption.runTimeout()) postFatalCard(monitoring, summary.end, summary.message, kStopGrace);
  };
}

}  // namespace

void init(Settings& settings, bool dryRun) {
  ReadSettings read = readSettings();
  // Whole before the first problem ends the run: a fatal end still finds the summary paths.
  settings = std::move(read.settings);
  if (!read.problems.empty()) common::log::fatalMessage(read.problems.front());
  useServiceSettings(settings);
  const SalesforceCredentials& credentials = settings.credentials;
  if (dryRun) {
    // Monitoring must not take a dry run for a run; and a dry run must neither race a run nor
    // keep a scheduled one from starting, while it prints to a reader that may be slow.
    settings.monitoring = {};
    if (auto free = probeRunLock(settings.lockFile); !free) {
      common::log::fatal("Dry run not started: {}", free.error());
    }
  } else {
    setStartUpEnd(startUpEnd(settings.monitoring));
    // Before the first outside call: a run that cannot have the lock has sent nothing.
    if (auto locked = lockRun(settings.lockFile); !locked) {
      common::log::fatal("Run not started: {}", locked.error());
    }
    // A fatal end from here is this run's failed night: the channel hears of it when asked.
    if (settings.teams.reportFatal) {
      settings.monitoring.fatalCard = true;
      setStartUpEnd(startUpEnd(settings.monitoring));
    }
    pingStart(settings.monitoring.pingURL);
    everySecond([path = settings.lockFile, warned = false]() mutable {
      const auto lost = keepLockNamed(path);
      if (lost && !warned)
        common::log::warn("The lock file was removed and cannot be locked again: {}", *lost);
      warned = warned || lost.has_value();
    });
  }
  if (const auto limit = settings.runTimeout; limit.count() > 0) {
    const auto sinceStart = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        common::Timestamp::now().since(start));
    setRunDeadline(std::chrono::steady_clock::now() + limit - sinceStart, limit);
  }
  // The login is start-up's last step and its only outside call.
  const common::Status login = logInToSalesforce(credentials);
  if (!login) {
    const std::string hint = refusalHint(credentials, login.error());
    // The login's error is the program's own first line, then Salesforce's cause: the line
    // break is the message's, the cause's own characters are shown escaped.
    const std::string& text = login.error().message();
    const std::size_t lineEnd = std::min(text.find('\n'), text.size());
    const std::string_view head = std::string_view(text).substr(0, lineEnd);
    const std::string_view cause = std::string_view(text).substr(std::min(lineEnd + 1, text.size()));
    if (lineEnd == text.size()) {
      if (hint.empty()) common::log::fatal("Failed login to salesforce : {}", text);
      common::log::fatal("Failed login to salesforce : {} (hint: {})", text, hint);
    }
    if (hint.empty()) common::log::fatal("Failed login to salesforce : {}\n{}", head, cause);
    common::log::fatal("Failed login to salesforce : {}\n{} (hint: {})", head, cause, hint);
  }
}

}  // namespace larkbridge
