/*
 * Turns the account of one run into two texts, a JSON document and metrics in the Prometheus text
 * format, and writes each to its own file when a path for it is set. A run that returns from its
 * work gets its account from summaryOf; a fatal end fills the same RunSummary in the log's fatal
 * hook, and both then go through writeSummaryFiles. Both texts read only that struct, so they
 * agree on counters, times and outcome. The end ping shares outcomeName, so its words match those
 * in the JSON.
 */
#include "monitoring/summary.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"
#include "common/log.hpp"
#include "safety/stop.hpp"
#include "version.hpp"

namespace larkbridge {
namespace {

// Keeps the fraction: 1,500 ms comes out as 1.5. Coarser durations convert to nanoseconds
// implicitly, without loss.
double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// RFC 3339 to the millisecond with the zone's offset; the fallback is only for years
// outside 0..9999, which a clock reading cannot give.
std::string rfc3339(const common::Timestamp& t) {
  // The integer division cuts rather than rounds: 123,456,789 ns becomes 123, then 123,000,000.
  // The time written is thus never later than the one read. Offset and abbreviation are carried
  // over so that the text stays in the timestamp's own zone.
  const common::Timestamp toMillis = common::Timestamp::fromUnix(
      t.unixSeconds(), t.nanos() / 1'000'000 * 1'000'000, t.offsetSeconds(), t.abbreviation());
  auto text = toMillis.formatRFC3339();
  return text ? *text : t.formatRFC3339Seconds();
}

// {"counts":{"asset":1,...},"unknown":{"contact":"why"},"records":[{"kind","id","name","why"}],
// "deleted":0,"not_deleted":null}: a kind that could not be told counts null.
nlohmann::ordered_json leftoversObject(const notifs::Leftovers& leftovers) {
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  nlohmann::ordered_json unknown = nlohmann::ordered_json::object();
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const notifs::LeftoverKindReport& kind : leftovers.Kinds) {
    counts[kind.Kind] = kind.Count ? nlohmann::ordered_json(*kind.Count) : nlohmann::ordered_json(nullptr);
    // The keys here are exactly the kinds whose count is null, so a reader finds a reason for each
    // null; the object is empty when every kind could be counted.
    if (!kind.Count) unknown[kind.Kind] = kind.Unknown;
    for (const notifs::LeftoverRecord& record : kind.First) {
      // The limit holds for all kinds together, not for each. The break leaves only the inner
      // loop, so once the list is full the later kinds still get their counts, just no records.
      if (records.size() == notifs::kReportedLeftovers) break;
      records.push_back({{"kind", kind.Kind}, {"id", record.ID}, {"name", record.Name}, {"why", record.Why}});
    }
  }
  nlohmann::ordered_json out;
  out["mode"] = leftovers.Clean ? "clean" : "report";
  out["counts"] = std::move(counts);
  out["unknown"] = std::move(unknown);
  out["records"] = std::move(records);
  out["deleted"] = leftovers.Deleted;
  out["not_deleted"] = leftovers.NotDeleted.empty() ? nlohmann::ordered_json(nullptr)
                                                    : nlohmann::ordered_json(leftovers.NotDeleted);
  return out;
}

}  // namespace

// The switch has no default, so that a compiler can warn when an enumerator is added without a
// word here. The return after it serves only a value outside the enumerators.
std::string_view outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
      return "ok";
    case Outcome::Interrupted:
      return "interrupted";
    case Outcome::Fatal:
      return "fatal";
  }
  return "fatal";
}

// ordered_json keeps insertion order, so the order of these assignments is the order of keys in
// the file. A value that is not known is written as null under its key; the leftovers are the
// exception, their key being absent when the report has none.
std::string summaryDocument(const RunSummary& s) {
  nlohmann::ordered_json doc;
  doc["program"] = "larkbridge";
  doc["version"] = std::string(version());
  doc["start"] = rfc3339(s.start);
  doc["end"] = rfc3339(s.end);
  doc["duration_seconds"] = seconds(s.end.since(s.start));
  doc["outcome"] = std::string(outcomeName(s.outcome));
  doc["message"] =
      s.outcome == Outcome::Ok ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s.message);
  nlohmann::ordered_json counters = nlohmann::ordered_json::object();
  for (plan::Kind kind : plan::kKinds) {
    const ReportCounters c = reportCounters(kind);
    // reportCounters gives pointers to members of the report, so one loop reads the three counters
    // of whichever kind it is at. The key is the kind's name with an "s"; the metrics use the name
    // without it.
    counters[std::string(plan::kindName(kind)) + "s"] = {
        {"total", s.report.*c.total}, {"success", s.report.*c.success}, {"errors", s.report.*c.errors}};
  }
  doc["records"] = std::move(counters);
  if (s.report.SalesforceAPIUsage) {
    doc["salesforce_api_usage"] = {{"used", s.report.SalesforceAPIUsage->Used},
                                   {"limit", s.report.SalesforceAPIUsage->Limit}};
  } else {
    doc["salesforce_api_usage"] = nullptr;
  }
  nlohmann::ordered_json retries = nlohmann::ordered_json::object();
  nlohmann::ordered_json waited = nlohmann::ordered_json::object();
  for (const common::http::ServiceCounts& counts : s.limits) {
    // Skipping here, before either object is touched, gives "retries" and "throttle_wait_seconds"
    // the same services as keys.
    if (counts.retries.empty()) continue;  // paced only
    const std::string service = common::http::serviceLabel(counts.service);
    nlohmann::ordered_json byReason = nlohmann::ordered_json::object();
    for (const auto& [reason, number] : counts.retries) byReason[std::string(reasonLabel(reason))] = number;
    retries[service] = std::move(byReason);
    waited[service] = seconds(counts.throttleWait);
  }
  doc["retries"] = std::move(retries);
  doc["throttle_wait_seconds"] = std::move(waited);
  nlohmann::ordered_json failed = nlohmann::ordered_json::array();
  for (const FailedRecord& f : s.failures) {
    nlohmann::ordered_json record = {{"kind", recordKindName(f.kind)}, {"id", f.salesforceID}};
    // Zero or less means there is no Atera number to tell and becomes null, the same test the
    // ping's body uses.
    record["atera_number"] =
        f.ateraNumber > 0 ? nlohmann::ordered_json(f.ateraNumber) : nlohmann::ordered_json(nullptr);
    record["reason"] = f.cause;
    failed.push_back(std::move(record));
  }
  doc["failed_records"] = std::move(failed);
  if (s.report.Leftovers) doc["leftovers"] = leftoversObject(*s.report.Leftovers);
  // Invalid UTF-8 in a service's error text is replaced rather than failing the document.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string metricsDocument(const RunSummary& s) {
  // Seconds and nanoseconds joined in one number: 1,700,000,000 s and 250,000,000 ns print as
  // 1700000000.250. A double holds present-day times well beyond the three decimals printed.
  const double endSeconds = static_cast<double>(s.end.unixSeconds()) + s.end.nanos() / 1e9;
  std::string text;
  auto out = std::back_inserter(text);
  fmt::format_to(out,
                 "# HELP larkbridge_last_run_timestamp_seconds When the last run ended, in seconds since the "
                 "Unix epoch.\n"
                 "# TYPE larkbridge_last_run_timestamp_seconds gauge\n"
                 "larkbridge_last_run_timestamp_seconds {:.3f}\n",
                 endSeconds);
  fmt::format_to(out,
                 "# HELP larkbridge_run_duration_seconds How long the last run took.\n"
                 "# TYPE larkbridge_run_duration_seconds gauge\n"
                 "larkbridge_run_duration_seconds {:.3f}\n",
                 seconds(s.end.since(s.start)));
  fmt::format_to(out,
                 "# HELP larkbridge_records Records of the last run by kind: read (total), written (success) "
                 "and failed (error).\n"
                 "# TYPE larkbridge_records gauge\n");
  // The format wants the samples of one metric together under a single HELP and TYPE, so those
  // stand before the loop. Doubled braces are fmt's escape for the single ones around the labels.
  for (plan::Kind kind : plan::kKinds) {
    const ReportCounters c = reportCounters(kind);
    const std::string_view name = plan::kindName(kind);
    fmt::format_to(out, "larkbridge_records{{kind=\"{}\",outcome=\"total\"}} {}\n", name, s.report.*c.total);
    fmt::format_to(out, "larkbridge_records{{kind=\"{}\",outcome=\"success\"}} {}\n", name,
                   s.report.*c.success);
    fmt::format_to(out, "larkbridge_records{{kind=\"{}\",outcome=\"error\"}} {}\n", name, s.report.*c.errors);
  }
  // The value follows the outcome alone: an interrupted run gives 0 like a fatal one, while failed
  // records do not lower it and show only in larkbridge_records.
  fmt::format_to(out,
                 "# HELP larkbridge_last_run_success 1 when the last run reached its end, else 0.\n"
                 "# TYPE larkbridge_last_run_success gauge\n"
                 "larkbridge_last_run_success {}\n",
                 s.outcome == Outcome::Ok ? 1 : 0);
  fmt::format_to(out,
                 "# HELP larkbridge_retries_total Requests the last run sent again, by service and reason "
                 "(429, 502, 503, 504, connection_refused, connection_broken, timeout).\n"
                 "# TYPE larkbridge_retries_total counter\n");
  for (const common::http::ServiceCounts& counts : s.limits) {
    for (const auto& [reason, number] : counts.retries) {
      fmt::format_to(out, "larkbridge_retries_total{{service=\"{}\",reason=\"{}\"}} {}\n",
                     common::http::serviceLabel(counts.service), reasonLabel(reason), number);
    }
  }
  fmt::format_to(out,
                 "# HELP larkbridge_throttle_wait_seconds_total Time the last run waited after 429 answers, "
                 "by service.\n"
                 "# TYPE larkbridge_throttle_wait_seconds_total counter\n");
  for (const common::http::ServiceCounts& counts : s.limits) {
    // The same test as in the JSON, so a service that was never retried gets no line here. The
    // loop over retries above needs no test, since an empty set of reasons prints nothing.
    if (counts.retries.empty()) continue;
    fmt::format_to(out, "larkbridge_throttle_wait_seconds_total{{service=\"{}\"}} {:.3f}\n",
                   common::http::serviceLabel(counts.service), seconds(counts.throttleWait));
  }
  if (s.report.Leftovers) {
    fmt::format_to(
        out,
        "# HELP larkbridge_leftover_records Records the last run found left behind by the sync, by "
        "kind (none for a kind it could not tell).\n"
        "# TYPE larkbridge_leftover_records gauge\n");
    for (const notifs::LeftoverKindReport& kind : s.report.Leftovers->Kinds) {
      // A kind without a count gets no sample, because a 0 would read as nothing left behind.
      if (kind.Count)
        fmt::format_to(out, "larkbridge_leftover_records{{kind=\"{}\"}} {}\n", kind.Kind, *kind.Count);
    }
  }
  if (s.report.SalesforceAPIUsage) {
    fmt::format_to(out,
                   "# HELP larkbridge_salesforce_api_requests Salesforce API requests of the rolling day "
                   "as last reported.\n"
                   "# TYPE larkbridge_salesforce_api_requests gauge\n"
                   "larkbridge_salesforce_api_requests{{kind=\"used\"}} {}\n"
                   "larkbridge_salesforce_api_requests{{kind=\"limit\"}} {}\n",
                   s.report.SalesforceAPIUsage->Used, s.report.SalesforceAPIUsage->Limit);
  }
  return text;
}

// An empty path means that file is not wanted, and its text is not even built. The two writes are
// independent: when the first fails, the second is still tried. This also runs inside the fatal
// hook, ahead of the end ping and the failure card, so a failed write is only logged and the
// function returns.
void writeSummaryFiles(const Monitoring& paths, const RunSummary& summary) {
  if (!paths.summaryFile.empty()) {
    if (auto written = common::replaceFile(paths.summaryFile, summaryDocument(summary)); !written) {
      common::log::error("Failed writing the summary file: {}", written.error());
    }
  }
  if (!paths.metricsFile.empty()) {
    if (auto written = common::replaceFile(paths.metricsFile, metricsDocument(summary)); !written) {
      common::log::error("Failed writing the metrics file: {}", written.error());
    }
  }
}

// Takes the end time and the HTTP counts at the moment of the call, so it belongs right after the
// run's work; a later call would lengthen the duration. Report and failures are copied as they
// stand.
RunSummary summaryOf(const common::Timestamp& start, const RunResult& result) {
  RunSummary summary;
  summary.start = start;
  summary.end = common::Timestamp::now();
  summary.report = result.report;
  summary.failures = result.failures;
  summary.limits = common::http::serviceCounts();
  if (result.interruption) {
    summary.outcome = Outcome::Interrupted;
    // Measured to the end already stored above, so the time in the message and the document's
    // duration come from the same reading.
    summary.message = interruptionLine(*result.interruption, summary.end.since(start));
  }
  return summary;
}

}  // namespace larkbridge
