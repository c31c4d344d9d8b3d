// TEAMS_REPORT_FATAL=1: a run that ends fatally once it holds its lock posts one short card
// (a refused login, a refused Atera key on the first read, the deadline during start-up), in
// either message form, with no secret; with the setting off, for a dry run, --check or a
// refused lock it posts none.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "common/xml_escape.hpp"
#include "e2e/harness.hpp"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::chrono::seconds kWatchdog{60};

struct FatalEnd {
  const char* name;
  std::map<std::string, std::string> changes;  // over the sandbox's environment
  json faults;
  const char* message;  // how the card's message begins
  bool hold = false;    // the fault holds a request until the run has ended
};

std::vector<FatalEnd> fatalEnds() {
  return {
      {"a refused login",
       {{"SALESFORCE_PWD", "wrong-5ecret-password"}},
       json::array(),
       "Failed login to salesforce : "},
      {"a refused Atera key",
       {{"ATERA_TOKEN", "wrong-5ecret-key"}},
       json::array(),
       "Failed to get customers from atera : request to 'customers?page=1&itemsInPage=50' returned status "
       "code 401"},
      {"the deadline during start-up",
       {{"RUN_TIMEOUT", "1"}},
       json::array({{{"endpoint", "sf.login"}, {"mode", "hold"}}}),
       "Run timeout of 1s reached after ",
       true},
  };
}

// The text of every message the sandbox's Teams received.
std::vector<std::string> cards(const e2e::Sandbox& sandbox) {
  std::vector<std::string> out;
  const json state = sandbox.state();
  for (const json& message : state["teams"]["messages"]) out.push_back(message.dump());
  return out;
}

e2e::RunResult runAgainst(const e2e::Sandbox& sandbox, const FatalEnd& end,
                          std::map<std::string, std::string> env,
                          const std::vector<std::string>& arguments = {}) {
  for (const auto& [name, value] : end.changes) env[name] = value;
  sandbox.setFaults(end.faults);
  e2e::RunResult result = e2e::runLarkbridgeWithin(env, kWatchdog, "", arguments);
  if (end.hold) sandbox.release();
  sandbox.setFaults(json::array());
  return result;
}

TEST(FatalCard, EachFatalEndPostsOneCardInEitherForm) {
  for (const char* format : {"workflows", "connector"}) {
    for (const FatalEnd& end : fatalEnds()) {
      SCOPED_TRACE(std::string(end.name) + ", " + format);
      e2e::Sandbox sandbox({"--quiet"});
      auto env = sandbox.environment();
      env["TEAMS_WEBHOOK_FORMAT"] = format;
      // The sandbox's Teams takes each form at an address of its own.
      if (std::string_view(format) == "workflows") {
        env["TEAMS_URL"] =
            sandbox.url() + "/workflows/fatal-flow/triggers/manual/paths/invoke?sig=fatal-5ecret-sig";
      }
      // Each word of yes, in any case.
      env["TEAMS_REPORT_FATAL"] = std::string_view(format) == "workflows" ? "1" : "True";
      const e2e::RunResult result = runAgainst(sandbox, end, env);
      ASSERT_FALSE(result.timedOut);
      EXPECT_EQ(result.exitStatus, 1) << result.out;
      const std::vector<std::string> posted = cards(sandbox);
      ASSERT_EQ(posted.size(), 1u) << result.out;
      const json card = json::parse(posted[0]);
      if (std::string_view(format) == "workflows") {
        const json body = card["payload"]["attachments"][0]["content"]["body"];
        EXPECT_EQ(body[0]["text"], "Résumé pour la tâche larkbridge (échec)");
        EXPECT_EQ(body[1]["facts"][0]["title"], "Date de fin");
        EXPECT_EQ(body[1]["facts"][1], json({{"title", "Code de sortie"}, {"value", "1"}}));
        EXPECT_THAT(body[2]["text"].get<std::string>(), ::testing::StartsWith(end.message));
      } else {
        EXPECT_EQ(card["title"], "Résumé pour la tâche larkbridge (échec)");
        EXPECT_THAT(card["text"].get<std::string>(), HasSubstr("Code de sortie : <b>1</b>"));
        // The connector's text is HTML, the message escaped in it.
        EXPECT_THAT(card["text"].get<std::string>(),
                    HasSubstr(common::xmlEscape(end.message, common::XmlQuotes::Numeric)));
      }
      EXPECT_THAT(e2e::leakedSecrets(posted[0], sandbox.secrets(), sandbox.state()), IsEmpty());
      for (const auto& [name, value] : end.changes) {
        if (value.find("5ecret") != std::string::npos) {
          EXPECT_THAT(posted[0], ::testing::Not(HasSubstr(value)));
        }
      }
      EXPECT_THAT(posted[0], ::testing::Not(HasSubstr("fatal-5ecret-sig")));
      EXPECT_THAT(e2e::logLines(result.out, "[ERRO]"), IsEmpty()) << "the card was taken";
    }
  }
}

// A Teams that never answers keeps the process no longer than the report's limits would:
// HTTP_TIMEOUT, or the run's deadline, which aborts the card at once as it aborts the report.
TEST(FatalCard, IsBoundedByTheReportsTimeLimits) {
  static const struct {
    const char* name;
    std::map<std::string, std::string> limit;
  } cases[] = {
      {"HTTP_TIMEOUT", {{"HTTP_TIMEOUT", "1"}}},
      {"the run's deadline", {{"RUN_TIMEOUT", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sandbox sandbox({"--quiet"});
    auto env = sandbox.environment();
    env["TEAMS_REPORT_FATAL"] = "1";
    env["SALESFORCE_PWD"] = "wrong-5ecret-password";
    for (const auto& [name, value] : c.limit) env[name] = value;
    sandbox.setFaults(json::array({{{"endpoint", "teams.post"}, {"mode", "hold"}}}));
    const e2e::RunResult result = e2e::runLarkbridgeWithin(env, kWatchdog);
    sandbox.release();
    ASSERT_FALSE(result.timedOut) << "the card was not bounded";
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(sandbox.waitHeld(1, std::chrono::seconds(0)), 1) << "the card was sent";
    EXPECT_THAT(e2e::logLines(result.out, "[ERRO]"),
                ::testing::Contains(
                    ::testing::StartsWith("Teams did not take the failure card: POST 'http://127.0.0.1:")));
  }
}

// Off by default and with each word of no; never for a dry run or --check, whose fatal ends are no night's.
TEST(FatalCard, NoneWithTheSettingOffForADryRunOrACheck) {
  static const struct {
    const char* name;
    const char* setting;  // nullptr: unset
    std::vector<std::string> arguments;
  } cases[] = {
      {"unset", nullptr, {}},
      {"0", "0", {}},
      {"empty", "", {}},
      {"No", "No", {}},
      {"FALSE", "FALSE", {}},
      {"a dry run", "1", {"--dry-run"}},
      {"--check", "yes", {"--check"}},
  };
  for (const auto& c : cases) {
    for (const FatalEnd& end : fatalEnds()) {
      // The deadline is not set for --check, which would wait on the held login.
      if (end.hold && !c.arguments.empty()) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + end.name);
      e2e::Sandbox sandbox({"--quiet"});
      auto env = sandbox.environment();
      if (c.setting != nullptr) env["TEAMS_REPORT_FATAL"] = c.setting;
      const e2e::RunResult result = runAgainst(sandbox, end, env, c.arguments);
      ASSERT_FALSE(result.timedOut);
      EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
      EXPECT_THAT(cards(sandbox), IsEmpty());
    }
  }
}

// A run refused the lock is not this run's night: another run holds it and will report.
TEST(FatalCard, NoneForARefusedLock) {
  e2e::Sandbox sandbox({"--quiet"});
  const e2e::WorkDir work;
  const std::string lockPath = work.path() + "/larkbridge.lock";
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto env = sandbox.environment();
  env["LOCK_FILE"] = lockPath;
  env["TEAMS_REPORT_FATAL"] = "1";
  const e2e::RunResult result = e2e::runLarkbridgeWithin(env, kWatchdog);
  ::close(fd);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_THAT(e2e::logLines(result.out, "[FTAL]"),
              ::testing::ElementsAre(HasSubstr("Run not started: the lock file")));
  EXPECT_THAT(cards(sandbox), IsEmpty());
}

// A value that is neither on nor off ends start-up naming the setting, before any request.
TEST(FatalCard, AnotherValueIsRefusedByName) {
  e2e::Sandbox sandbox({"--quiet"});
  auto env = sandbox.environment();
  env["TEAMS_REPORT_FATAL"] = "yes-5ecret";
  const e2e::RunResult result = e2e::runLarkbridgeWithin(env, kWatchdog);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_THAT(e2e::logLines(result.out, "[FTAL]"),
              ::testing::ElementsAre(
                  "Environment variable 'TEAMS_REPORT_FATAL' must be 1, true or yes (a card when a "
                  "run ends fatally), or 0, false or no"));
  EXPECT_THAT(result.out, ::testing::Not(HasSubstr("yes-5ecret")));
  EXPECT_EQ(sandbox.stats()["total"], 0);
  EXPECT_THAT(cards(sandbox), IsEmpty());
}

}  // namespace
