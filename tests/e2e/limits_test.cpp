// Services at their limits, against the real binary: a quota met by waiting or by pacing,
// Retry-After honoured, transient faults retried only where a request is safe to repeat, a
// stop during a long wait, and the org's daily allowance running out in the middle of a run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/harness.hpp"

namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::chrono::seconds kWatchdog{90};

// A rule answering `status` to the first `count` requests of `kind`, with a Retry-After.
json statusRule(const std::string& kind, int status, int count, const std::string& retryAfter = "0") {
  return {{"endpoint", kind},
          {"mode", "status"},
          {"status", status},
          {"count", count},
          {"retryAfter", retryAfter}};
}

class Limits : public ::testing::Test {
 protected:
  // A run against `sandbox` with the summary file kept; its summary is in summary_.
  e2e::RunResult run(const e2e::Sandbox& sandbox, std::map<std::string, std::string> changes = {}) {
    auto env = sandbox.environment();
    env["SUMMARY_FILE"] = work_.path() + "/summary.json";
    for (const auto& [name, value] : changes) env[name] = value;
    e2e::RunResult result = e2e::runLarkbridgeWithin(env, kWatchdog);
    std::ifstream in(work_.path() + "/summary.json");
    std::stringstream text;
    text << in.rdbuf();
    summary_ = json::parse(text.str(), nullptr, false);
    return result;
  }
  std::int64_t errors(const char* kind) const {
    return summary_["records"][kind]["errors"].get<std::int64_t>();
  }
  static std::int64_t requests(const e2e::Sandbox& sandbox, const char* kind) {
    return sandbox.stats()["requests"][kind].get<std::int64_t>();
  }

  e2e::WorkDir work_;
  json summary_;
};

TEST_F(Limits, AnAteraQuotaIsMetByWaitingAndLeavesTheStateOfAnUnthrottledRun) {
  const std::string when = e2e::dataTime();
  e2e::Sandbox free({"--quiet", "--data-time", when});
  e2e::Sandbox quota({"--quiet", "--data-time", when, "--atera-rate", "15/1"});
  ASSERT_EQ(run(free).exitStatus, 0);
  const e2e::RunResult result = run(quota);
  ASSERT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_THAT(e2e::logLines(result.out, "[ERRO]"), IsEmpty()) << result.out;
  for (const char* kind : {"customers", "contacts", "assets"}) EXPECT_EQ(errors(kind), 0) << kind;
  EXPECT_EQ(quota.comparableState(), free.comparableState());

  const std::int64_t refused = quota.stats()["refused"]["quota"].get<std::int64_t>();
  ASSERT_GT(refused, 0) << "the quota was never reached: the test shows nothing";
  EXPECT_EQ(summary_["retries"]["atera"]["429"], refused);
  EXPECT_GT(summary_["throttle_wait_seconds"]["atera"].get<double>(), 0.0);
  EXPECT_THAT(
      e2e::logLines(result.out, "[INFO]"),
      Contains(StartsWith("Atera asked to slow down " + std::to_string(refused) + " times (waited ")));
}

TEST_F(Limits, PacingKeepsARunUnderTheQuotaWithoutA429) {
  e2e::Sandbox quota({"--quiet", "--atera-rate", "15/1"});
  const e2e::RunResult result = run(quota, {{"ATERA_RATE_LIMIT", "780"}});  // 13 a second
  ASSERT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_EQ(quota.stats()["refused"]["quota"], 0);
  EXPECT_EQ(summary_["retries"], json::object());
  for (const char* kind : {"customers", "contacts", "assets"}) EXPECT_EQ(errors(kind), 0) << kind;

  // The dry run and the check keep to the pace too.
  auto env = quota.environment();
  env["ATERA_RATE_LIMIT"] = "780";
  for (const char* argument : {"--dry-run", "--check"}) {
    const e2e::RunResult other = e2e::runLarkbridgeWithin(env, kWatchdog, "", {argument});
    EXPECT_EQ(other.exitStatus, 0) << argument << other.out;
  }
  EXPECT_EQ(quota.stats()["refused"]["quota"], 0);
}

TEST_F(Limits, RetryAfterIsHonouredInBothForms) {
  // An HTTP date four seconds ahead when the run starts; whole seconds, so the wait is
  // three to four seconds, less the run's start-up.
  const auto httpDate = [] {
    const std::time_t ahead = std::time(nullptr) + 4;
    std::tm tm{};
    gmtime_r(&ahead, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return std::string(date);
  };
  for (const bool date : {false, true}) {
    e2e::Sandbox sandbox({"--quiet"});
    const std::string retryAfter = date ? httpDate() : "2";
    SCOPED_TRACE(retryAfter);
    sandbox.setFaults(json::array({statusRule("atera.customers.list", 429, 1, retryAfter)}));
    const auto began = std::chrono::steady_clock::now();
    const e2e::RunResult result = run(sandbox, {{"LOG_LEVEL", "debug"}});
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_EQ(requests(sandbox, "atera.customers.list"), 2);
    EXPECT_GE(took, std::chrono::milliseconds(1900)) << "the run did not wait";
    EXPECT_THAT(
        e2e::logLines(result.out, "[DBUG]"),
        Contains(AllOf(StartsWith("Atera: 429 on GET http://127.0.0.1:"), HasSubstr("before try 2 of 5"))));
  }
}

TEST_F(Limits, AWaitLongerThanTheLongestIsNotMadeTheAnswerIsFinalAndItsLineSaysWhy) {
  e2e::Sandbox clean({"--quiet"});
  ASSERT_EQ(run(clean).exitStatus, 0);
  const json expected = clean.stats()["requests"];
  static const struct {
    const char* kind;
    int status;
    const char* retryAfter;
    const char* match;
    int exitStatus;
    const char* tag;   // the one line that says it
    const char* line;  // how it begins
    const char* note;  // how it ends
  } cases[] = {
      {"atera.customers.update", 429, "86400", "", 0, "[ERRO]",
       "Failed to write customer for Salesforce account ",
       "returned status code 429: {\"Message\":\"Too many requests, please retry later.\"} (the service "
       "asked "
       "to wait 24h0m0s before another try, more than the longest wait of 15m0s)"},
      {"atera.customers.list", 429, "86400", "", 1, "[FTAL]",
       "Failed to get customers from atera : request to 'customers?page=1&itemsInPage=50' returned status "
       "code "
       "429: ",
       "(the service asked to wait 24h0m0s before another try, more than the longest wait of 15m0s)"},
      // Salesforce's maintenance answer on an upsert, which is safe to repeat.
      {"sf.upsert", 503, "7200", "bd44f194-7eb2-4252-b12b-e3b0d46e7a11", 0, "[ERRO]",
       "Failed to write asset for device bd44f194-7eb2-4252-b12b-e3b0d46e7a11: ",
       "(the service asked to wait 2h0m0s before another try, more than the longest wait of 15m0s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    e2e::Sandbox sandbox({"--quiet"});
    json rule = statusRule(c.kind, c.status, 1, c.retryAfter);
    if (*c.match != '\0') rule["match"] = c.match;
    sandbox.setFaults(json::array({rule}));
    const e2e::RunResult result = run(sandbox);  // RETRIES at its default
    ASSERT_FALSE(result.timedOut) << "the run waited";
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.out;
    EXPECT_EQ(requests(sandbox, c.kind), c.exitStatus == 0 ? expected[c.kind].get<std::int64_t>() : 1)
        << "the request went again";
    EXPECT_THAT(e2e::logLines(result.out, c.tag), Contains(AllOf(StartsWith(c.line), EndsWith(c.note))))
        << result.out;
    EXPECT_EQ(summary_["retries"], json::object());
  }
}

TEST_F(Limits, TransientFaultsAreRetriedOnlyForRequestsSafeToRepeat) {
  // Once each: a customer update, a link write and a contact creation answered 503.
  const json rules =
      json::array({statusRule("atera.customers.update", 503, 1), statusRule("atera.link.write", 503, 1),
                   statusRule("atera.contacts.create", 503, 1)});
  e2e::Sandbox clean({"--quiet"});
  ASSERT_EQ(run(clean).exitStatus, 0);
  const json expected = clean.stats()["requests"];

  e2e::Sandbox faulty({"--quiet"});
  faulty.setFaults(rules);
  const e2e::RunResult result = run(faulty);
  ASSERT_EQ(result.exitStatus, 0) << result.out;
  const json sent = faulty.stats()["requests"];
  EXPECT_EQ(sent["atera.customers.update"], expected["atera.customers.update"].get<int>() + 1);
  // The creation answered 503 is not sent again: that contact, and its link, wait for the
  // next run. The link writes are one more (the one answered 503) and one fewer (that contact's).
  EXPECT_EQ(sent["atera.contacts.create"], expected["atera.contacts.create"]);
  EXPECT_EQ(sent["atera.link.write"], expected["atera.link.write"]);
  EXPECT_EQ(errors("customers"), 0);
  EXPECT_EQ(errors("contacts"), 1);
  const auto failed = e2e::logLines(result.out, "[ERRO]");
  ASSERT_EQ(failed.size(), 1u) << result.out;
  EXPECT_THAT(failed[0], AllOf(StartsWith("Failed to write contact for Salesforce contact "),
                               HasSubstr("returned status code 503")));
  EXPECT_EQ(summary_["retries"], json::parse(R"({"atera":{"503":2}})"));
  EXPECT_THAT(e2e::logLines(result.out, "[INFO]"), Contains("Atera: 2 requests retried after 503"));

  // With RETRIES=0 every answer is final, as before: the update and the link write fail too.
  e2e::Sandbox final({"--quiet"});
  final.setFaults(rules);
  ASSERT_EQ(run(final, {{"RETRIES", "0"}}).exitStatus, 0);
  EXPECT_EQ(final.stats()["requests"]["atera.customers.update"], expected["atera.customers.update"]);
  EXPECT_EQ(errors("customers"), 1);
  EXPECT_EQ(errors("contacts"), 2);
  EXPECT_EQ(summary_["retries"], json::object());
}

TEST_F(Limits, AStopSignalDuringALongWaitEndsTheRunPromptly) {
  e2e::Sandbox sandbox({"--quiet"});
  // The first customer update is asked to wait two minutes.
  sandbox.setFaults(json::array({statusRule("atera.customers.update", 429, 1, "120")}));
  e2e::LarkbridgeProcess process(sandbox.environment(), work_.path());
  for (int i = 0; i < 400 && requests(sandbox, "atera.customers.update") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(requests(sandbox, "atera.customers.update"), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the wait
  const auto signalled = std::chrono::steady_clock::now();
  process.signal(SIGTERM);
  const e2e::RunResult result = process.waitWithin(std::chrono::seconds(60));
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 128 + SIGTERM) << result.out;
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(30))
      << "the wait was not ended";
  EXPECT_EQ(requests(sandbox, "atera.customers.update"), 1) << "the request did not go again";
  EXPECT_THAT(e2e::logLines(result.out, "[ERRO]"),
              Contains(AllOf(StartsWith("Failed to write customer for Salesforce account "),
                             HasSubstr("returned status code 429"))));
  EXPECT_EQ(sandbox.state()["teams"]["messages"].size(), 1u) << "the report is still sent";
}

TEST_F(Limits, AWaitThatWouldPassTheRunsDeadlineStopsTheRunAsTheDeadlineDoes) {
  e2e::Sandbox sandbox({"--quiet"});
  sandbox.setFaults(json::array({statusRule("atera.customers.update", 429, 1, "60")}));
  const auto began = std::chrono::steady_clock::now();
  const e2e::RunResult result = run(sandbox, {{"RUN_TIMEOUT", "20"}});
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15)) << "the wait was started";
  EXPECT_EQ(result.exitStatus, 1) << result.out;
  EXPECT_THAT(e2e::logLines(result.out, "[FTAL]"),
              ElementsAre(StartsWith(
                  "Run timeout of 20s would be reached during a wait a service asked for: stopped after ")));
  EXPECT_EQ(requests(sandbox, "atera.customers.update"), 1);
  EXPECT_EQ(summary_["outcome"], "interrupted");
  EXPECT_EQ(sandbox.state()["teams"]["messages"].size(), 1u) << "the report is still sent";
}

TEST_F(Limits, ASpentAllowanceEndsTheSalesforceCallsWithOneLineAndTheReportIsSent) {
  // The demo set's client accounts are five; eight of its devices are fresh.
  static const struct {
    const char* name;
    const char* mode;
    const char* usage;       // the allowance left: what the run may call before the refusal
    std::int64_t restCalls;  // the calls allowed, then the refused one, then none
    const char* lineEnd;
  } cases[] = {
      // The accounts, the five contact queries and four upserts; the fifth is refused.
      {"during the upserts", "full", "14990/15000", 11, "4 assets not written"},
      // The accounts and two contact queries; the third is refused: the other two are not
      // made, no asset is written.
      {"during the contact queries", "full", "14997/15000", 4,
       "8 assets not written, the contacts of 3 accounts not read"},
      // The accounts and every contact at once; the asset query is refused.
      {"at the asset query", "economy", "14998/15000", 3, "8 assets not written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sandbox sandbox({"--quiet", "--sf-api-usage", c.usage});
    const e2e::RunResult result = run(sandbox, {{"SYNC_MODE", c.mode}});
    ASSERT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_THAT(
        e2e::logLines(result.out, "[ERRO]"),
        ElementsAre(std::string("Salesforce refused a call with REQUEST_LIMIT_EXCEEDED: the org's daily API "
                                "allowance is spent (Salesforce API usage 15000/15000); no further "
                                "Salesforce call was made, ") +
                    c.lineEnd))
        << result.out;
    const json requests = sandbox.stats()["requests"];
    std::int64_t restCalls = 0;
    for (const char* kind : {"sf.query", "sf.query.next", "sf.upsert", "sf.collections.upsert"}) {
      restCalls += requests[kind].get<std::int64_t>();
    }
    EXPECT_EQ(restCalls, c.restCalls);
    EXPECT_EQ(errors("assets"), std::stoll(c.lineEnd));
    EXPECT_EQ(errors("customers"), 0) << "the Atera writes go on";
    EXPECT_EQ(sandbox.state()["teams"]["messages"].size(), 1u);
  }
}

// The allowance spent at economy's one contact query: nothing more is read, and the warning
// says so rather than promising the accounts' own queries.
TEST_F(Limits, AnAllowanceSpentAtTheOneContactQueryIsToldAsSuch) {
  e2e::Sandbox sandbox({"--quiet", "--sf-api-usage", "14999/15000"});
  const e2e::RunResult result = run(sandbox, {{"SYNC_MODE", "economy"}});
  ASSERT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_THAT(
      e2e::logLines(result.out, "[WARN]"),
      ElementsAre(StartsWith("Failed to get contacts from salesforce in one query, and the org's daily "
                             "API allowance is spent: no contact is read : ")))
      << result.out;
  EXPECT_EQ(sandbox.stats()["requests"]["sf.query"], 2) << "the accounts, then the refused contact query";
}

TEST_F(Limits, InvalidRetriesOrRateEndStartUpNamingTheVariable) {
  e2e::Sandbox sandbox({"--quiet"});
  static const struct {
    const char* name;
    const char* value;
    const char* message;
  } cases[] = {
      {"RETRIES", "11", "Environment variable 'RETRIES' must be a whole number from 0 to 10"},
      {"RETRIES", "-1", "Environment variable 'RETRIES' must be a whole number from 0 to 10"},
      {"RETRIES", "2.5", "Environment variable 'RETRIES' must be a whole number from 0 to 10"},
      {"RETRIES", "four", "Environment variable 'RETRIES' must be a whole number from 0 to 10"},
      {"ATERA_RATE_LIMIT", "95%",
       "Environment variable 'ATERA_RATE_LIMIT' must be a whole number from 0 to 1000000"},
      {"ATERA_RATE_LIMIT", "700/min",
       "Environment variable 'ATERA_RATE_LIMIT' must be a whole number from 0 to 1000000"},
      {"ATERA_RATE_LIMIT", "1000001",
       "Environment variable 'ATERA_RATE_LIMIT' must be a whole number from 0 to 1000000"},
  };
  for (const auto& c : cases) {
    const e2e::RunResult result = run(sandbox, {{c.name, c.value}});
    EXPECT_EQ(result.exitStatus, 1) << c.name << "=" << c.value;
    EXPECT_THAT(e2e::logLines(result.out, "[FTAL]"), ElementsAre(c.message)) << c.name << "=" << c.value;
  }
  EXPECT_EQ(sandbox.stats()["total"], 0);
  // Empty is the default; 0 and 10 are whole numbers of the range.
  for (const auto& [name, value] :
       std::vector<std::pair<const char*, const char*>>{{"RETRIES", ""},
                                                        {"RETRIES", "0"},
                                                        {"RETRIES", "10"},
                                                        {"ATERA_RATE_LIMIT", ""},
                                                        {"ATERA_RATE_LIMIT", "0"}}) {
    EXPECT_EQ(run(sandbox, {{name, value}}).exitStatus, 0) << name << "=" << value;
  }
}

}  // namespace
