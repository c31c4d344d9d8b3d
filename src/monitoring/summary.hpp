// The run's account for machines: a JSON summary and a Prometheus text file, written after
// every run whichever way it ended, each by writing a temporary file and renaming it over
// the old one, so a reader never sees half a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_counts.hpp"
#include "common/timestamp.hpp"
#include "notifs/report.hpp"
#include "run/run_result.hpp"
#include "settings.hpp"

namespace larkbridge {

enum class Outcome {
  Ok,           // the run reached its end (single failed records included)
  Interrupted,  // a signal or the run's deadline stopped it
  Fatal,        // a fatal message ended it
};

// "ok", "interrupted", "fatal".
std::string_view outcomeName(Outcome outcome);

// How one run went. The times are the run's start (before the settings file was read)
// and the moment the summary is made; the report gives the counters.
struct RunSummary {
  common::Timestamp start;
  common::Timestamp end;
  Outcome outcome = Outcome::Ok;
  std::string message;    // what ended a fatal or interrupted run, as the log shows it
  notifs::Report report;  // with the Salesforce API usage when an answer told it
  std::vector<FailedRecord> failures;
  // What the services' limits cost the run: requests sent again, waits after 429 answers.
  std::vector<common::http::ServiceCounts> limits;
};

// The summary of a run that returned: ok, or interrupted with its closing line; ends now.
RunSummary summaryOf(const common::Timestamp& start, const RunResult& result);

// The JSON document (indented, a line feed at the end).
std::string summaryDocument(const RunSummary& summary);
// The Prometheus text exposition of the same run.
std::string metricsDocument(const RunSummary& summary);

// Writes the summary and the metrics to their paths, each when set. A file that cannot be
// written is logged at error level; the run's exit status does not change.
void writeSummaryFiles(const Monitoring& monitoring, const RunSummary& summary);

}  // namespace larkbridge
