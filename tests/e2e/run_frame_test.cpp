// The run frame's promises at its edges: every end of a run leaves the summary files (and a dry
// run none), the deadline and the signals bound the report too, a stopped read is no failure,
// economy mode survives its one contact query failing, a webhook address that cannot work and
// asset fields that cannot be written are found before anything is written, and the lock
// holds even when its file is removed.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/harness.hpp"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

constexpr std::chrono::seconds kWatchdog{60};

const std::string kAlpha = "001FRAME0000000001";  // client, linked to customer 31
const std::string kGamma = "001FRAME0000000003";  // client, new: its customer is created
const std::string kAnne = "003FRAME0000000001";   // Alpha, new
const std::string kFanny = "003FRAME0000000005";  // Gamma, new

json dataSet() {
  json agents = json::array();
  for (int n = 1; n <= 2; ++n) {
    agents.push_back({{"AgentID", 8000 + n},
                      {"CustomerID", 31},
                      {"DeviceGuid", "guid-frame-" + std::to_string(n)},
                      {"MachineName", "PC-" + std::to_string(n)},
                      {"Modified", e2e::timeAgo(std::chrono::hours(1))}});
  }
  return {{"atera",
           {{"customers",
             json::array({{{"CustomerID", 31}, {"CustomerName", "Alpha"}, {"BusinessNumber", kAlpha}}})},
            {"contacts", json::array()},
            {"links", json::array()},
            {"agents", agents}}},
          {"salesforce",
           {{"accounts", json::array({{{"Id", kAlpha}, {"Name", "Alpha"}, {"Type", "Client"}},
                                      {{"Id", kGamma}, {"Name", "Gamma"}, {"Type", "Client"}}})},
            {"contacts", json::array({{{"Id", kAnne},
                                       {"FirstName", "Anne"},
                                       {"LastName", "A"},
                                       {"Email", "anne@example.com"},
                                       {"AccountId", kAlpha}},
                                      {{"Id", kFanny},
                                       {"FirstName", "Fanny"},
                                       {"LastName", "F"},
                                       {"Email", "fanny@example.com"},
                                       {"AccountId", kGamma}}})},
            {"assets", json::array()}}}};
}

class RunFrame : public ::testing::Test {
 protected:
  void SetUp() override { startSandbox({}); }

  void startSandbox(const std::vector<std::string>& extra) {
    sandbox_.reset();
    std::vector<std::string> args = {"--data", e2e::writeDataSet(data_, dataSet()), "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    sandbox_ = std::make_unique<e2e::Sandbox>(args);
  }

  std::map<std::string, std::string> environment(std::map<std::string, std::string> changes = {}) const {
    auto env = sandbox_->environment();
    env["SUMMARY_FILE"] = summaryPath();
    env["METRICS_FILE"] = metricsPath();
    for (auto& [name, value] : changes) env[name] = value;
    return env;
  }

  e2e::RunResult finish(e2e::LarkbridgeProcess& process) {
    e2e::RunResult result = process.waitWithin(kWatchdog);
    EXPECT_FALSE(result.timedOut) << result.out;
    return result;
  }

  // The run's summary outcome and message, and whether the metrics say it succeeded; both
  // files must be there.
  struct Files {
    std::string outcome;
    std::string message;
    bool success = false;
    json failed;
  };
  Files files() const {
    Files out;
    const std::string summary = e2e::readFile(summaryPath());
    const std::string metrics = e2e::readFile(metricsPath());
    EXPECT_FALSE(summary.empty()) << "no summary file";
    EXPECT_FALSE(metrics.empty()) << "no metrics file";
    if (summary.empty() || metrics.empty()) return out;
    const json doc = json::parse(summary);
    out.outcome = doc["outcome"];
    out.message = doc["message"].is_string() ? doc["message"].get<std::string>() : "";
    out.failed = doc["failed_records"];
    out.success = metrics.find("\nlarkbridge_last_run_success 1\n") != std::string::npos;
    EXPECT_NE(metrics.find("\nlarkbridge_last_run_success "), std::string::npos) << metrics;
    return out;
  }
  bool anyFile() const { return fs::exists(summaryPath()) || fs::exists(metricsPath()); }

  std::string summaryPath() const { return out_.path() + "/summary.json"; }
  std::string metricsPath() const { return out_.path() + "/larkbridge.prom"; }

  e2e::WorkDir data_;
  e2e::WorkDir out_;
  e2e::WorkDir work_;
  std::unique_ptr<e2e::Sandbox> sandbox_;
};

// The report that never answers: past the deadline it is given up, and the run ends as timed
// out, with its files, instead of hanging with the lock held.
TEST_F(RunFrame, ADeadlineReachedWhileTheReportHangsEndsTheRun) {
  sandbox_->setFaults(json::array({{{"endpoint", "teams.post"}, {"mode", "hold"}}}));
  e2e::LarkbridgeProcess run(environment({{"RUN_TIMEOUT", "3"}}), work_.path());
  const e2e::RunResult result = finish(run);
  sandbox_->release();
  EXPECT_EQ(result.exitStatus, 1) << result.out;
  EXPECT_THAT(e2e::logLines(result.out, "[FTAL]"),
              ElementsAre(StartsWith("Run timeout of 3s reached after ")))
      << result.out;
  const Files f = files();
  EXPECT_EQ(f.outcome, "interrupted");
  EXPECT_THAT(f.message, StartsWith("Run timeout of 3s reached after "));
  EXPECT_FALSE(f.success);
}

// A signal while the report hangs: the second one gives the post up, and the run ends as
// interrupted (128 + n), not as a failed post.
TEST_F(RunFrame, SignalsWhileTheReportHangsEndTheRunAsInterrupted) {
  sandbox_->setFaults(json::array({{{"endpoint", "teams.post"}, {"mode", "hold"}}}));
  e2e::LarkbridgeProcess run(environment(), work_.path());
  ASSERT_EQ(sandbox_->waitHeld(1), 1);
  // Two kinds, so that they are not merged into one; the lower number is taken first.
  run.signal(SIGINT);
  run.signal(SIGTERM);
  const e2e::RunResult result = finish(run);
  sandbox_->release();
  EXPECT_EQ(result.exitStatus, 128 + SIGINT) << result.out;
  EXPECT_THAT(e2e::logLines(result.out, "[FTAL]"), IsEmpty()) << result.out;
  EXPECT_THAT(e2e::logLines(result.out, "[ERRO]"), ElementsAre(StartsWith("Interrupted by SIGINT after ")))
      << result.out;
  const Files f = files();
  EXPECT_EQ(f.outcome, "interrupted");
  EXPECT_THAT(f.message, StartsWith("Interrupted by SIGINT after "));
  EXPECT_FALSE(f.success);
}

// Teams asks for a long wait before the report is tried again: a signal during that wait, or
// a wait that would pass the deadline, ends the run as any stop or deadline does.
TEST_F(RunFrame, AStopOrTheDeadlineDuringTheReportsWaitEndsTheRunAsStopped) {
  static const struct {
    const char* name;
    int signal;  // 0: the run's deadline
    int status;
    const char* message;
  } cases[] = {
      {"deadline", 0, 1,
       "Run timeout of 20s would be reached during a wait a service asked for: stopped after "},
      {"SIGTERM", SIGTERM, 128 + SIGTERM, "Interrupted by SIGTERM after "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(summaryPath());
    fs::remove(metricsPath());
    sandbox_->setFaults(json::array(
        {{{"endpoint", "teams.post"}, {"mode", "status"}, {"status", 429}, {"retryAfter", "600"}}}));
    // The debug log says when the run starts the wait the first answer asked for.
    e2e::LarkbridgeProcess run(
        environment(c.signal == 0 ? std::map<std::string, std::string>{{"RUN_TIMEOUT", "20"}}
                                  : std::map<std::string, std::string>{{"LOG_LEVEL", "debug"}}),
        work_.path());
    if (c.signal != 0) {
      const auto until = std::chrono::steady_clock::now() + kWatchdog;
      while (run.outputSoFar().find("waiting 10m0s before try 2") == std::string::npos &&
             std::chrono::steady_clock::now() < until && !run.ended()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      run.signal(c.signal);
    }
    const e2e::RunResult result = finish(run);
    sandbox_->setFaults(json::array());
    EXPECT_EQ(result.exitStatus, c.status) << result.out;
    EXPECT_THAT(result.out, HasSubstr(c.message));
    EXPECT_EQ(result.out.find("Ended in"), std::string::npos) << result.out;
    const Files f = files();
    EXPECT_EQ(f.outcome, "interrupted");
    EXPECT_THAT(f.message, StartsWith(c.message));
    EXPECT_FALSE(f.success);
  }
}

// A login that hangs: the deadline or a signal ends start-up, and the files say so, so that
// monitoring sees the run failed.
TEST_F(RunFrame, AnEndOfStartUpByTheDeadlineOrASignalLeavesTheFiles) {
  static const struct {
    const char* name;
    int signal;  // 0: the run's deadline
    int status;
    const char* message;
  } cases[] = {
      {"deadline", 0, 1, "Run timeout of 2s reached after "},
      {"SIGTERM", SIGTERM, 128 + SIGTERM, "Interrupted by SIGTERM after "},
  };
  std::int64_t held = 0;  // the sandbox counts the requests it held since it started
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(summaryPath());
    fs::remove(metricsPath());
    sandbox_->setFaults(json::array({{{"endpoint", "sf.login"}, {"mode", "hold"}}}));
    e2e::LarkbridgeProcess run(
        environment(c.signal == 0 ? std::map<std::string, std::string>{{"RUN_TIMEOUT", "2"}}
                                  : std::map<std::string, std::string>{}),
        work_.path());
    ++held;
    ASSERT_GE(sandbox_->waitHeld(held), held);
    if (c.signal != 0) run.signal(c.signal);
    const e2e::RunResult result = finish(run);
    sandbox_->release();
    sandbox_->setFaults(json::array());
    EXPECT_EQ(result.exitStatus, c.status) << result.out;
    const Files f = files();
    EXPECT_EQ(f.outcome, "interrupted");
    EXPECT_THAT(f.message, StartsWith(c.message));
    EXPECT_FALSE(f.success);
  }
}

// However a dry run ends it leaves no file that monitoring would read as the last run; it
// ends when a run holds the lock, and never holds it itself.
TEST_F(RunFrame, ADryRunLeavesNoFilesAndNeverHoldsTheLock) {
  const e2e::RunResult refused = e2e::runLarkbridgeWithin(environment({{"SALESFORCE_PWD", "wrong-5ecret"}}),
                                                          kWatchdog, "", {"--dry-run"});
  EXPECT_EQ(refused.exitStatus, 1) << refused.err;
  EXPECT_FALSE(anyFile());

  const std::string lockPath = work_.path() + "/larkbridge.lock";
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  std::map<std::string, std::string> env = environment();
  env["LOCK_FILE"] = lockPath;
  const e2e::RunResult locked = e2e::runLarkbridgeWithin(env, kWatchdog, "", {"--dry-run"});
  ::close(fd);
  EXPECT_EQ(locked.exitStatus, 1);
  EXPECT_THAT(locked.err, HasSubstr("Dry run not started: the lock file '" + lockPath +
                                    "' is held by another larkbridge run"));
  EXPECT_FALSE(anyFile());

  // A dry run held at its first read: a scheduled run goes ahead meanwhile.
  sandbox_->setFaults(json::array({{{"endpoint", "atera.customers.list"}, {"mode", "hold"}, {"count", 1}}}));
  e2e::LarkbridgeProcess dryRun(env, work_.path(), {"--dry-run"});
  ASSERT_EQ(sandbox_->waitHeld(1), 1);
  e2e::LarkbridgeProcess scheduled(env, work_.path());
  const e2e::RunResult run = finish(scheduled);
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  sandbox_->release();
  const e2e::RunResult planned = finish(dryRun);
  EXPECT_EQ(planned.exitStatus, 0) << planned.err;
  // The scheduled run's files, not the dry run's.
  EXPECT_EQ(files().outcome, "ok");
}

// A dry run ended by a setting it cannot use leaves no file either.
TEST_F(RunFrame, ADryRunEndedByABadSettingLeavesNoFiles) {
  const struct {
    const char* name;
    const char* value;
    const char* message;
  } cases[] = {
      {"SYNC_MODE", "fastest", "Environment variable 'SYNC_MODE' must be full or economy"},
      {"ATERA_TOKEN", "", "Environment variable 'ATERA_TOKEN' is not set"},
      {"HTTP_TIMEOUT", "soon", "Environment variable 'HTTP_TIMEOUT' must be a number of seconds"},
  };
  for (const auto& c : cases) {
    const e2e::RunResult ended =
        e2e::runLarkbridgeWithin(environment({{c.name, c.value}}), kWatchdog, "", {"--dry-run"});
    EXPECT_EQ(ended.exitStatus, 1) << c.name << ": " << ended.err;
    EXPECT_THAT(ended.err, HasSubstr(c.message)) << c.name;
    EXPECT_FALSE(anyFile()) << c.name;
  }
}

// A stop while economy mode reads the assets Salesforce holds is a stop: no failure line, no
// failed record.
TEST_F(RunFrame, AStopDuringTheAssetQueryIsNoFailure) {
  sandbox_->setFaults(
      json::array({{{"endpoint", "sf.query"}, {"match", "Asset_Atera__c"}, {"mode", "hold"}, {"count", 1}}}));
  e2e::LarkbridgeProcess run(environment({{"SYNC_MODE", "economy"}}), work_.path());
  ASSERT_EQ(sandbox_->waitHeld(1), 1);
  // A second signal gives the held read up at once (two kinds, so that they are not merged).
  run.signal(SIGINT);
  run.signal(SIGTERM);
  const e2e::RunResult result = finish(run);
  sandbox_->release();
  EXPECT_EQ(result.exitStatus, 128 + SIGINT) << result.out;
  EXPECT_THAT(result.out, Not(HasSubstr("Failed to get assets from salesforce")));
  EXPECT_THAT(e2e::logLines(result.out, "[ERRO]"), ElementsAre(StartsWith("Interrupted by SIGINT after ")));
  const Files f = files();
  EXPECT_EQ(f.outcome, "interrupted");
  EXPECT_THAT(f.failed, IsEmpty());
}

// The plan names the customer a new contact goes to, before it has a number.
TEST_F(RunFrame, ThePlanNamesTheNewCustomerOfANewContact) {
  const e2e::RunResult planned = e2e::runLarkbridgeWithin(environment(), kWatchdog, "", {"--dry-run"});
  ASSERT_EQ(planned.exitStatus, 0) << planned.err;
  EXPECT_THAT(planned.out, HasSubstr("create contact (Salesforce contact " + kFanny +
                                     ", new customer for Salesforce account " + kGamma + ")"));
  EXPECT_THAT(planned.out, Not(HasSubstr("customer 0")));
}

// Economy mode's one contact query failing: the run reads each account's contacts instead,
// as the full mode does, and reaches its end.
TEST_F(RunFrame, AFailedContactQueryOfEconomyModeFallsBackToEachAccount) {
  sandbox_->setFaults(json::array(
      {{{"endpoint", "sf.query"}, {"match", "Account.Type"}, {"mode", "status"}, {"status", 503}}}));
  const e2e::RunResult result =
      e2e::runLarkbridgeWithin(environment({{"SYNC_MODE", "economy"}, {"RETRIES", "0"}}), kWatchdog);
  ASSERT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_THAT(
      e2e::logLines(result.out, "[WARN]"),
      ElementsAre(StartsWith(
          "Failed to get contacts from salesforce in one query, reading them account by account : ")));
  EXPECT_THAT(e2e::logLines(result.out, "[FTAL]"), IsEmpty());
  EXPECT_EQ(sandbox_->state()["atera"]["links"].size(), 2u) << "both contacts written with their links";
}

// A webhook address that cannot work ends start-up naming the setting, before any request;
// --check names it too.
TEST_F(RunFrame, ATeamsAddressThatCannotWorkEndsStartUp) {
  for (const char* address : {"ftp://example.com/webhook", "http://example.com/webhook"}) {
    SCOPED_TRACE(address);
    const json before = sandbox_->stats()["total"];
    const e2e::RunResult result = e2e::runLarkbridgeWithin(environment({{"TEAMS_URL", address}}), kWatchdog);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_THAT(e2e::logLines(result.out, "[FTAL]"),
                ElementsAre("Environment variable 'TEAMS_URL' is not an https address (http only for a "
                            "loopback host)"));
    EXPECT_EQ(sandbox_->stats()["total"], before) << "not even the login";
    const e2e::RunResult checked =
        e2e::runLarkbridgeWithin(environment({{"TEAMS_URL", address}}), kWatchdog, "", {"--check"});
    EXPECT_EQ(checked.exitStatus, 1);
    EXPECT_THAT(checked.out,
                HasSubstr("[FAIL] settings: Environment variable 'TEAMS_URL' is not an https address"));
    EXPECT_THAT(checked.out, Not(HasSubstr("example.com")));
  }
}

// --check fails its asset line when a field the upsert sends cannot be written, naming it.
TEST_F(RunFrame, TheCheckNamesAssetFieldsThatCannotBeWritten) {
  startSandbox({"--sf-field-access", "Memory__c:hidden,OS__c:readonly"});
  const e2e::RunResult checked = e2e::runLarkbridgeWithin(environment(), kWatchdog, "", {"--check"});
  EXPECT_EQ(checked.exitStatus, 1) << checked.out;
  EXPECT_THAT(checked.out,
              HasSubstr("[FAIL] Salesforce Asset_Atera__c: fields missing or not visible: "
                        "Memory__c; fields this user may not both create and edit: OS__c (hint: "));
  startSandbox({});
  const e2e::RunResult passed = e2e::runLarkbridgeWithin(environment(), kWatchdog, "", {"--check"});
  EXPECT_THAT(passed.out, HasSubstr("[ok]   Salesforce Asset_Atera__c: "));
}

// A lock file removed while a run holds it: the run locks the new one, and a second run is
// still refused.
TEST_F(RunFrame, ALockFileRemovedWhileARunHoldsItStillKeepsASecondRunOut) {
  sandbox_->setFaults(json::array({{{"endpoint", "atera.customers.list"}, {"mode", "hold"}, {"count", 1}}}));
  const std::string lockPath = work_.path() + "/larkbridge.lock";
  e2e::LarkbridgeProcess first(environment(), work_.path());
  ASSERT_EQ(sandbox_->waitHeld(1), 1);
  ASSERT_TRUE(fs::remove(lockPath));
  // The holder notices within a second or so and locks the file the path names again.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(lockPath) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(lockPath));
  e2e::LarkbridgeProcess second(environment(), work_.path());
  const e2e::RunResult refused = finish(second);
  EXPECT_EQ(refused.exitStatus, 1) << refused.out;
  EXPECT_THAT(
      e2e::logLines(refused.out, "[FTAL]"),
      ElementsAre("Run not started: the lock file 'larkbridge.lock' is held by another larkbridge run"));
  sandbox_->release();
  const e2e::RunResult result = finish(first);
  EXPECT_EQ(result.exitStatus, 0) << result.out;
}

}  // namespace

namespace {

// The card names the first ten failed records and how many more there were.
TEST(RunFrameCard, TheWorkflowsCardListsTheFirstFailures) {
  e2e::Sandbox sandbox({"--quiet"});  // the demo set: fourteen contacts
  sandbox.setFaults(
      json::array({{{"endpoint", "atera.contacts.create"}, {"mode", "status"}, {"status", 500}},
                   {{"endpoint", "atera.contacts.update"}, {"mode", "status"}, {"status", 500}}}));
  auto env = sandbox.environment();
  env["TEAMS_URL"] = sandbox.url() + "/workflows/card-flow/triggers/manual/paths/invoke?sig=card-5ecret-sig";
  env["TEAMS_WEBHOOK_FORMAT"] = "workflows";
  const e2e::RunResult result = e2e::runLarkbridgeWithin(env, kWatchdog);
  ASSERT_EQ(result.exitStatus, 0) << result.out;
  const json messages = sandbox.state()["teams"]["messages"];
  ASSERT_EQ(messages.size(), 1u);
  const std::string card = messages[0].dump();
  EXPECT_THAT(card, HasSubstr("\"text\":\"Échecs\""));
  EXPECT_THAT(card, HasSubstr("contact 003"));
  EXPECT_THAT(card, ::testing::ContainsRegex("… et [0-9]+ autres"));
  EXPECT_THAT(card, Not(HasSubstr("card-5ecret-sig")));
}

}  // namespace

namespace {

// LOG_FORMAT=json: every line of the log and of the diagnostics is one JSON object with the
// named fields, a line about a record names it, and no secret or colour gets through.
TEST(JsonLog, EveryLineIsAnObjectAndALineAboutARecordNamesIt) {
  e2e::Sandbox sandbox({"--quiet"});
  // A contact update refused: its failure line is about that contact. The session expires
  // once, so that the Salesforce client writes its diagnostic line.
  sandbox.setFaults(json::array(
      {{{"endpoint", "atera.contacts.update"}, {"mode", "status"}, {"status", 500}, {"count", 1}},
       {{"endpoint", "sf.query"}, {"mode", "expire-session"}, {"match", "FROM+Contact"}, {"count", 1}}}));
  auto env = sandbox.environment();
  env["LOG_FORMAT"] = "json";
  env["LOG_LEVEL"] = "debug";
  const e2e::RunResult result = e2e::runLarkbridgeWithin(env, kWatchdog);
  ASSERT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_THAT(e2e::leakedSecrets(result.out + result.err, sandbox.secrets(), sandbox.state()), IsEmpty());
  EXPECT_EQ((result.out + result.err).find('\x1b'), std::string::npos);

  const auto objects = [](const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      const json object = json::parse(line, nullptr, false);
      EXPECT_TRUE(object.is_object()) << line;
      if (!object.is_object()) continue;
      EXPECT_THAT(
          object.value("@timestamp", ""),
          ::testing::MatchesRegex(
              R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}(Z|[+-][0-9]{2}:[0-9]{2}))"))
          << line;
      EXPECT_THAT(object.value("log.level", ""), ::testing::AnyOf("fatal", "error", "warn", "info", "debug"))
          << line;
      EXPECT_TRUE(object.contains("message")) << line;
      lines.push_back(object);
    }
    return lines;
  };
  const std::vector<json> log = objects(result.out);
  ASSERT_FALSE(log.empty());
  EXPECT_THAT(log.back()["message"].get<std::string>(), StartsWith("Ended in "));
  bool failureNamed = false;
  for (const json& line : log) {
    const std::string message = line["message"];
    if (!message.starts_with("Failed to write contact for Salesforce contact ")) continue;
    failureNamed = true;
    EXPECT_EQ(line["log.level"], "error");
    EXPECT_EQ(line["larkbridge.kind"], "contact");
    EXPECT_THAT(message, HasSubstr(line["larkbridge.salesforce_id"].get<std::string>()));
    EXPECT_TRUE(line["larkbridge.atera_id"].is_number_integer()) << line;
  }
  EXPECT_TRUE(failureNamed) << result.out;

  const std::vector<json> diagnostics = objects(result.err);
  ASSERT_FALSE(diagnostics.empty()) << result.err;
  for (const json& line : diagnostics) EXPECT_EQ(line["log.logger"], "quartzline") << line;

  env["LOG_FORMAT"] = "yaml";
  const e2e::RunResult refused = e2e::runLarkbridgeWithin(env, kWatchdog);
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_THAT(e2e::logLines(refused.out, "[FTAL]"),
              ElementsAre("Environment variable 'LOG_FORMAT' must be text or json"));
}

}  // namespace

namespace {

// Under a terminal the run shows its progress on standard error and erases it at the end; in a
// pipe, or with NO_PROGRESS=1, never.
TEST(ProgressLine, ShownOnATerminalOnlyAndErasedAtTheEnd) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a terminal";
  e2e::Sandbox sandbox({"--quiet"});
  e2e::WorkDir dir;
  const auto underTerminal = [&](const std::map<std::string, std::string>& extra) {
    std::string command = "cd '" + dir.path() + "' && env -i PATH=/usr/bin:/bin";
    auto env = sandbox.environment();
    for (const auto& [name, value] : extra) env[name] = value;
    for (const auto& [name, value] : env) command += " '" + name + "=" + value + "'";
    const std::string typescript = dir.path() + "/typescript";
    command += std::string(" script -qefc '") + LARKBRIDGE_BINARY + "' '" + typescript + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return e2e::readFile(typescript);
  };
  const std::string shown = underTerminal({});
  EXPECT_THAT(shown, ::testing::ContainsRegex("\r\x1b\\[Kcustomers [0-9]+/[0-9]+ · [0-9]+ requests · "));
  EXPECT_THAT(shown, HasSubstr("Ended in "));
  // Erased before the closing lines: the last status drawn is followed by an erase.
  const std::size_t lastStatus = shown.rfind(" requests · ");
  ASSERT_NE(lastStatus, std::string::npos);
  EXPECT_LT(shown.find("\r\x1b[K", lastStatus), shown.find("Ended in "));

  EXPECT_THAT(underTerminal({{"NO_PROGRESS", "1"}}), Not(HasSubstr(" requests · ")));
  const e2e::RunResult piped = e2e::runLarkbridgeWithin(sandbox.environment(), kWatchdog);
  EXPECT_EQ(piped.exitStatus, 0);
  EXPECT_THAT(piped.err + piped.out, Not(HasSubstr(" requests · ")));
}

}  // namespace
