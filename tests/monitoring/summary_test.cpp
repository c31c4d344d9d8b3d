// The summary documents for fixed runs, byte for byte where a reader parses them.
#include "monitoring/summary.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

larkbridge::RunSummary fixedRun(larkbridge::Outcome outcome, std::string message) {
  larkbridge::RunSummary s;
  // 2026-03-05 14:05:09.25 at +01:00, for 2 minutes 5.5 seconds.
  s.start = common::Timestamp::fromUnix(1772715909, 250'000'000, 3600);
  s.end = s.start.plus(std::chrono::milliseconds(125'500));
  s.outcome = outcome;
  s.message = std::move(message);
  s.report.CustomersTotal = 4;
  s.report.CustomersSuccess = 3;
  s.report.CustomersErrors = 1;
  s.report.ContactsTotal = 9;
  s.report.ContactsSuccess = 9;
  s.report.AssetsTotal = 12;
  s.report.AssetsSuccess = 10;
  s.report.AssetsErrors = 2;
  s.failures = {
      {larkbridge::RecordKind::Customer, "001000000000000AAA", 42, "posting customer: 500 \"quoted\"\n"},
      {larkbridge::RecordKind::Asset, "guid-1", 0, "the Salesforce upsert failed"}};
  common::http::ServiceCounts atera;
  atera.service = "Atera";
  atera.throttled = 37;
  atera.throttleWait = std::chrono::milliseconds(112'400);
  atera.retries = {{common::http::RetryReason::Throttled, 37}, {common::http::RetryReason::Unavailable, 4}};
  common::http::ServiceCounts salesforce;
  salesforce.service = "Salesforce";
  salesforce.retries = {{common::http::RetryReason::Broken, 1}};
  s.limits = {atera, salesforce};
  return s;
}

TEST(SummaryDocument, HoldsTheTimesOutcomeCountersAndFailedRecords) {
  const json doc = json::parse(larkbridge::summaryDocument(fixedRun(larkbridge::Outcome::Ok, "")));
  EXPECT_EQ(doc["start"], "2026-03-05T14:05:09.25+01:00");
  EXPECT_EQ(doc["end"], "2026-03-05T14:07:14.75+01:00");
  EXPECT_DOUBLE_EQ(doc["duration_seconds"].get<double>(), 125.5);
  EXPECT_EQ(doc["outcome"], "ok");
  EXPECT_TRUE(doc["message"].is_null());
  EXPECT_EQ(doc["records"], json::parse(R"({"customers":{"total":4,"success":3,"errors":1},
                                            "contacts":{"total":9,"success":9,"errors":0},
                                            "assets":{"total":12,"success":10,"errors":2}})"));
  EXPECT_EQ(doc["retries"],
            json::parse(R"({"atera":{"429":37,"503":4},"salesforce":{"connection_broken":1}})"));
  EXPECT_EQ(doc["throttle_wait_seconds"], json::parse(R"({"atera":112.4,"salesforce":0.0})"));
  EXPECT_TRUE(doc["salesforce_api_usage"].is_null());
  EXPECT_EQ(doc["failed_records"], json::parse(R"([
      {"kind":"customer","id":"001000000000000AAA","atera_number":42,"reason":"posting customer: 500 \"quoted\"\n"},
      {"kind":"asset","id":"guid-1","atera_number":null,"reason":"the Salesforce upsert failed"}])"));
}

TEST(SummaryDocument, NamesEachOutcomeWithItsMessage) {
  static const struct {
    larkbridge::Outcome outcome;
    const char* name;
    const char* successSample;
  } kCases[] = {
      {larkbridge::Outcome::Ok, "ok", "larkbridge_last_run_success 1\n"},
      {larkbridge::Outcome::Interrupted, "interrupted", "larkbridge_last_run_success 0\n"},
      {larkbridge::Outcome::Fatal, "fatal", "larkbridge_last_run_success 0\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    larkbridge::RunSummary run = fixedRun(c.outcome, "what ended it");
    run.report.SalesforceAPIUsage = notifs::APIUsage{1200, 15000};
    const json doc = json::parse(larkbridge::summaryDocument(run));
    EXPECT_EQ(doc["outcome"], c.name);
    if (c.outcome == larkbridge::Outcome::Ok) {
      EXPECT_TRUE(doc["message"].is_null());
    } else {
      EXPECT_EQ(doc["message"], "what ended it");
    }
    EXPECT_EQ(doc["salesforce_api_usage"], json::parse(R"({"used":1200,"limit":15000})"));
    EXPECT_NE(larkbridge::metricsDocument(run).find(c.successSample), std::string::npos);
  }
}

TEST(MetricsDocument, IsThePrometheusTextFormat) {
  EXPECT_EQ(larkbridge::metricsDocument(fixedRun(larkbridge::Outcome::Fatal, "x")),
            "# HELP larkbridge_last_run_timestamp_seconds When the last run ended, in seconds since the Unix "
            "epoch.\n"
            "# TYPE larkbridge_last_run_timestamp_seconds gauge\n"
            "larkbridge_last_run_timestamp_seconds 1772716034.750\n"
            "# HELP larkbridge_run_duration_seconds How long the last run took.\n"
            "# TYPE larkbridge_run_duration_seconds gauge\n"
            "larkbridge_run_duration_seconds 125.500\n"
            "# HELP larkbridge_records Records of the last run by kind: read (total), written (success) and "
            "failed (error).\n"
            "# TYPE larkbridge_records gauge\n"
            "larkbridge_records{kind=\"customer\",outcome=\"total\"} 4\n"
            "larkbridge_records{kind=\"customer\",outcome=\"success\"} 3\n"
            "larkbridge_records{kind=\"customer\",outcome=\"error\"} 1\n"
            "larkbridge_records{kind=\"contact\",outcome=\"total\"} 9\n"
            "larkbridge_records{kind=\"contact\",outcome=\"success\"} 9\n"
            "larkbridge_records{kind=\"contact\",outcome=\"error\"} 0\n"
            "larkbridge_records{kind=\"asset\",outcome=\"total\"} 12\n"
            "larkbridge_records{kind=\"asset\",outcome=\"success\"} 10\n"
            "larkbridge_records{kind=\"asset\",outcome=\"error\"} 2\n"
            "# HELP larkbridge_last_run_success 1 when the last run reached its end, else 0.\n"
            "# TYPE larkbridge_last_run_success gauge\n"
            "larkbridge_last_run_success 0\n"
            "# HELP larkbridge_retries_total Requests the last run sent again, by service and reason (429, "
            "502, 503, 504, connection_refused, connection_broken, timeout).\n"
            "# TYPE larkbridge_retries_total counter\n"
            "larkbridge_retries_total{service=\"atera\",reason=\"429\"} 37\n"
            "larkbridge_retries_total{service=\"atera\",reason=\"503\"} 4\n"
            "larkbridge_retries_total{service=\"salesforce\",reason=\"connection_broken\"} 1\n"
            "# HELP larkbridge_throttle_wait_seconds_total Time the last run waited after 429 answers, by "
            "service.\n"
            "# TYPE larkbridge_throttle_wait_seconds_total counter\n"
            "larkbridge_throttle_wait_seconds_total{service=\"atera\"} 112.400\n"
            "larkbridge_throttle_wait_seconds_total{service=\"salesforce\"} 0.000\n");
}

}  // namespace
