#include "monitoring/run_end.hpp"

#include <string>
#include <utility>

#include "common/http_counts.hpp"
#include "monitoring/fatal_card.hpp"
#include "monitoring/ping.hpp"
#include "safety/stop.hpp"

namespace larkbridge {

void reportEnd(const Monitoring& monitoring, const RunSummary& summary, int exitStatus) {
  writeSummaryFiles(monitoring, summary);
  pingEnd(monitoring.pingURL, exitStatus, summary);
}

SummaryOnFatal::SummaryOnFatal(const common::Timestamp& start, const RunResult& live,
                               const Monitoring& paths) {
  previous_ = common::log::setFatalHook([&start, &live, &paths](std::string_view message) {
    // The card is the run's last request, bounded as the report is: from here the deadline
    // aborts what is in flight at once, and a signal no longer ends start-up halfway.
    if (paths.fatalCard) passesEnded();
    RunSummary summary;
    summary.start = start;
    summary.end = common::Timestamp::now();
    summary.outcome = Outcome::Fatal;
    summary.message = std::string(message);
    summary.report = live.report;
    summary.failures = live.failures;
    summary.limits = common::http::serviceCounts();
    reportEnd(paths, summary, 1);
    postFatalCard(paths, summary.end, message);
  });
}

SummaryOnFatal::~SummaryOnFatal() { common::log::setFatalHook(std::move(previous_)); }

}  // namespace larkbridge
