// The summary and metrics files of whole runs: written after a run that reached its end,
// after a fatal end in the run and after a fatal end of start-up, each whole and without a
// secret.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "e2e/harness.hpp"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace fs = std::filesystem;

const std::string kAccount = "001E2E000000000021";
const std::string kContact = "003E2E000000000021";

// One client account with one new contact, its linked customer with two fresh devices and
// a stale one.
json dataSet() {
  return {{"atera",
           {{"customers",
             json::array({{{"CustomerID", 11}, {"CustomerName", "Alpha"}, {"BusinessNumber", kAccount}}})},
            {"contacts", json::array()},
            {"links", json::array()},
            {"agents",
             json::array({e2e::agentRecord(5001, "guid-fresh", 1), e2e::agentRecord(5002, "guid-refused", 1),
                          e2e::agentRecord(5003, "guid-stale", 40)})}}},
          {"salesforce",
           {{"accounts", json::array({{{"Id", kAccount}, {"Name", "Alpha"}, {"Type", "Client"}}})},
            {"contacts", json::array({{{"Id", kContact},
                                       {"FirstName", "Anne"},
                                       {"LastName", "Summary"},
                                       {"Email", "anne@example.com"},
                                       {"AccountId", kAccount}}})},
            {"assets", json::array()}}}};
}

class SummaryFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = std::make_unique<e2e::Sandbox>(
        std::vector<std::string>{"--data", e2e::writeDataSet(work_, dataSet()), "--quiet"});
  }
  void TearDown() override { sandbox_.reset(); }

  e2e::RunResult run(std::map<std::string, std::string> changes = {}) {
    auto env = sandbox_->environment();
    env["TEAMS_WEBHOOK_FORMAT"] = "connector";
    env["SUMMARY_FILE"] = summaryPath().string();
    env["METRICS_FILE"] = metricsPath().string();
    for (auto& [k, v] : changes) env[k] = v;
    e2e::RunResult result = e2e::runLarkbridgeWithin(env, std::chrono::seconds(60));
    EXPECT_FALSE(result.timedOut);
    return result;
  }

  fs::path summaryPath() const { return dir_ / "out" / "summary.json"; }
  fs::path metricsPath() const { return dir_ / "out" / "larkbridge.prom"; }

  // Both files, checked for what every run's files hold: whole, no secret, no temporary
  // file left beside them.
  std::pair<json, std::string> files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "out"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAre("larkbridge.prom", "summary.json"));
    const std::string summaryText = e2e::readFile(summaryPath());
    const std::string metricsText = e2e::readFile(metricsPath());
    EXPECT_THAT(e2e::leakedSecrets(summaryText + metricsText, sandbox_->secrets(), sandbox_->state()),
                IsEmpty());
    EXPECT_TRUE(metricsText.ends_with('\n'));
    return {json::parse(summaryText), metricsText};
  }

  // The sample lines of the metrics text, comments left out.
  static std::vector<std::string> samples(const std::string& metrics, const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream in(metrics);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(name + " ") || line.starts_with(name + "{")) lines.push_back(line);
    }
    return lines;
  }

  static void expectTimes(const json& summary) {
    static const std::regex kRFC3339(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2}))");
    EXPECT_TRUE(std::regex_match(summary["start"].get<std::string>(), kRFC3339)) << summary["start"];
    EXPECT_TRUE(std::regex_match(summary["end"].get<std::string>(), kRFC3339)) << summary["end"];
    EXPECT_GE(summary["duration_seconds"].get<double>(), 0.0);
  }

  e2e::WorkDir work_;
  fs::path dir_{work_.path()};
  std::unique_ptr<e2e::Sandbox> sandbox_;
};

TEST_F(SummaryFiles, ARunThatReachedItsEndListsItsCountersAndFailedRecords) {
  fs::create_directory(dir_ / "out");
  sandbox_->setFaults(json::array(
      {{{"endpoint", "atera.contacts.create"}, {"mode", "status"}, {"status", 500}},
       {{"endpoint", "sf.upsert"}, {"match", "guid-refused"}, {"mode", "status"}, {"status", 500}}}));
  const e2e::RunResult result = run();
  ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;

  const auto [summary, metrics] = files();
  EXPECT_EQ(summary["outcome"], "ok");
  EXPECT_TRUE(summary["message"].is_null());
  expectTimes(summary);
  EXPECT_EQ(summary["records"], json::parse(R"({"customers":{"total":1,"success":1,"errors":0},
                                                "contacts":{"total":1,"success":0,"errors":1},
                                                "assets":{"total":3,"success":2,"errors":1}})"));
  const json& failed = summary["failed_records"];
  ASSERT_EQ(failed.size(), 2u) << failed;
  EXPECT_EQ(failed[0]["kind"], "contact");
  EXPECT_EQ(failed[0]["id"], kContact);
  EXPECT_THAT(failed[0]["reason"].get<std::string>(), ::testing::HasSubstr("500"));
  EXPECT_EQ(failed[1]["kind"], "asset");
  EXPECT_EQ(failed[1]["id"], "guid-refused");

  EXPECT_THAT(samples(metrics, "larkbridge_records"),
              ElementsAre("larkbridge_records{kind=\"customer\",outcome=\"total\"} 1",
                          "larkbridge_records{kind=\"customer\",outcome=\"success\"} 1",
                          "larkbridge_records{kind=\"customer\",outcome=\"error\"} 0",
                          "larkbridge_records{kind=\"contact\",outcome=\"total\"} 1",
                          "larkbridge_records{kind=\"contact\",outcome=\"success\"} 0",
                          "larkbridge_records{kind=\"contact\",outcome=\"error\"} 1",
                          "larkbridge_records{kind=\"asset\",outcome=\"total\"} 3",
                          "larkbridge_records{kind=\"asset\",outcome=\"success\"} 2",
                          "larkbridge_records{kind=\"asset\",outcome=\"error\"} 1"));
  EXPECT_THAT(samples(metrics, "larkbridge_last_run_success"), ElementsAre("larkbridge_last_run_success 1"));
  EXPECT_THAT(samples(metrics, "larkbridge_run_duration_seconds"),
              ElementsAre(StartsWith("larkbridge_run_duration_seconds ")));
  EXPECT_THAT(samples(metrics, "larkbridge_last_run_timestamp_seconds"),
              ElementsAre(StartsWith("larkbridge_last_run_timestamp_seconds ")));

  // A second run replaces both files whole.
  sandbox_->setFaults(json::array());
  ASSERT_EQ(run().exitStatus, 0);
  const auto [second, secondMetrics] = files();
  EXPECT_EQ(second["records"]["contacts"]["errors"], 0);
  EXPECT_THAT(second["failed_records"], IsEmpty());
  EXPECT_NE(second["start"], summary["start"]);
}

TEST_F(SummaryFiles, AFatalEndInTheRunKeepsWhatWasCountedAndTheMessage) {
  fs::create_directory(dir_ / "out");
  sandbox_->setFaults(json::array(
      {{{"endpoint", "sf.query"}, {"match", "FROM+Account+WHERE"}, {"mode", "status"}, {"status", 500}}}));
  const e2e::RunResult result = run();
  ASSERT_EQ(result.exitStatus, 1) << result.out << result.err;

  const auto [summary, metrics] = files();
  EXPECT_EQ(summary["outcome"], "fatal");
  EXPECT_THAT(summary["message"].get<std::string>(), StartsWith("Failed to get accounts from salesforce : "));
  // The fatal line of the log and the summary's message are the same text.
  EXPECT_THAT(e2e::logLines(result.out, "[FTAL]"), ElementsAre(summary["message"].get<std::string>()));
  expectTimes(summary);
  EXPECT_EQ(summary["records"]["customers"]["total"], 0);
  EXPECT_THAT(samples(metrics, "larkbridge_last_run_success"), ElementsAre("larkbridge_last_run_success 0"));
}

TEST_F(SummaryFiles, AFatalEndOfStartUpLeavesASummaryWithoutCounters) {
  fs::create_directory(dir_ / "out");
  const e2e::RunResult result = run({{"SALESFORCE_PWD", "a-wrong-5ecret-password"}});
  ASSERT_EQ(result.exitStatus, 1) << result.out << result.err;

  const auto [summary, metrics] = files();
  EXPECT_EQ(summary["outcome"], "fatal");
  EXPECT_THAT(summary["message"].get<std::string>(), StartsWith("Failed login to salesforce : "));
  EXPECT_EQ(summary.dump().find("a-wrong-5ecret-password"), std::string::npos);
  EXPECT_EQ(summary["records"]["assets"]["total"], 0);
  EXPECT_THAT(summary["failed_records"], IsEmpty());
  EXPECT_THAT(samples(metrics, "larkbridge_last_run_success"), ElementsAre("larkbridge_last_run_success 0"));
}

TEST_F(SummaryFiles, AnInterruptedRunSaysWhatStoppedItAndWhatItDidSoFar) {
  fs::create_directory(dir_ / "out");
  // The contact's creation is held until the signal has arrived; the run then finishes that
  // record and stops before the asset pass.
  sandbox_->setFaults(json::array({{{"endpoint", "atera.contacts.create"}, {"mode", "hold"}, {"count", 1}}}));
  auto env = sandbox_->environment();
  env["TEAMS_WEBHOOK_FORMAT"] = "connector";
  env["SUMMARY_FILE"] = summaryPath().string();
  env["METRICS_FILE"] = metricsPath().string();
  e2e::WorkDir work;
  e2e::LarkbridgeProcess process(env, work.path());
  ASSERT_EQ(sandbox_->waitHeld(1), 1);
  process.signal(SIGTERM);
  sandbox_->release();
  const e2e::RunResult result = process.waitWithin(std::chrono::seconds(60));
  ASSERT_FALSE(result.timedOut) << result.out;
  ASSERT_EQ(result.exitStatus, 128 + SIGTERM) << result.out << result.err;

  const auto [summary, metrics] = files();
  EXPECT_EQ(summary["outcome"], "interrupted");
  EXPECT_THAT(summary["message"].get<std::string>(), StartsWith("Interrupted by SIGTERM after "));
  expectTimes(summary);
  EXPECT_EQ(summary["records"], json::parse(R"({"customers":{"total":1,"success":1,"errors":0},
                                                "contacts":{"total":1,"success":1,"errors":0},
                                                "assets":{"total":0,"success":0,"errors":0}})"));
  EXPECT_THAT(samples(metrics, "larkbridge_last_run_success"), ElementsAre("larkbridge_last_run_success 0"));
}

// A directory that does not exist: the run still reaches its end with status 0 and says
// which file it could not write.
TEST_F(SummaryFiles, AFileThatCannotBeWrittenIsLoggedAndChangesNothingElse) {
  const e2e::RunResult result = run();
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_THAT(e2e::logLines(result.out, "[ERRO]"),
              ElementsAre(StartsWith("Failed writing the summary file: creating a temporary file beside '" +
                                     summaryPath().string() + "': "),
                          StartsWith("Failed writing the metrics file: creating a temporary file beside '" +
                                     metricsPath().string() + "': ")));
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

}  // namespace
