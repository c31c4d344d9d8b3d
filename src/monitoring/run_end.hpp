// The end of a run as monitoring learns it, whichever way it ends: the summary files, then
// the end ping.
#pragma once

#include "common/log.hpp"
#include "common/timestamp.hpp"
#include "monitoring/summary.hpp"
#include "run/run_result.hpp"
#include "settings.hpp"

namespace larkbridge {

// The summary files, then the end ping with the exit status (see ping.hpp). Nothing here
// changes the exit status.
void reportEnd(const Monitoring& monitoring, const RunSummary& summary, int exitStatus);

// While it lives, a fatal message first reports the run's end (exit status 1) to
// `monitoring` as it stands then, with the outcome fatal, that message and `live` as it
// stands then, timed from `start`, then posts the failed night's card when `monitoring` asks
// for it (fatal_card.hpp). One guard covers start-up and the run alike: the run keeps
// its account in `live`. All three must outlive it. The one it replaces is back in force
// when it ends.
class SummaryOnFatal {
 public:
  SummaryOnFatal(const common::Timestamp& start, const RunResult& live, const Monitoring& monitoring);
  ~SummaryOnFatal();
  SummaryOnFatal(const SummaryOnFatal&) = delete;
  SummaryOnFatal& operator=(const SummaryOnFatal&) = delete;

 private:
  common::log::FatalHook previous_;
};

}  // namespace larkbridge
