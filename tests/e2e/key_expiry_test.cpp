// An Atera key that is a JWT carries its expiry: --check shows its date (a warning within 30
// days, a failure once past) and a run within 14 days of it says so in its log and on its
// card, so that a key never expires unnoticed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/base64url.hpp"
#include "e2e/harness.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::chrono::seconds kWatchdog{60};

// A key shaped as Atera makes them, expiring `fromNow` from now; none: without "exp".
std::string keyExpiring(std::optional<std::chrono::hours> fromNow) {
  std::string claims = R"({"sub":"larkbridge-e2e","iat":1767225600)";
  if (fromNow) {
    const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                         (std::chrono::system_clock::now() + *fromNow).time_since_epoch())
                         .count();
    claims += ",\"exp\":" + std::to_string(exp);
  }
  claims += "}";
  return common::base64url(R"({"alg":"RS256","typ":"JWT"})") + "." + common::base64url(claims) + "." +
         common::base64url("not-a-real-signature");
}

std::string dateIn(std::chrono::hours fromNow) {
  return e2e::timeAgo(-std::chrono::duration_cast<std::chrono::seconds>(fromNow)).substr(0, 10);
}

struct Case {
  const char* name;
  std::optional<std::chrono::hours> fromNow;
  const char* checkLine;  // the start of --check's line for the key; empty: no such line
  bool checkFails;
  bool runWarns;
};

TEST(AteraKeyExpiry, IsShownByTheCheckAndWarnedOfByARunInTime) {
  using std::chrono::hours;
  const Case cases[] = {
      {"no expiry", std::nullopt, "", false, false},
      {"far", hours(24 * 200), "[ok]   Atera key: expires on ", false, false},
      {"within 30 days", hours(24 * 20), "[warn] Atera key: expires on ", false, false},
      {"within 14 days", hours(24 * 7), "[warn] Atera key: expires on ", false, true},
      {"expired", hours(-24 * 3), "[FAIL] Atera key: expired on ", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Secrets secrets;
    secrets.ateraKey = keyExpiring(c.fromNow);
    e2e::Sandbox sandbox({"--quiet"}, secrets);
    auto environment = sandbox.environment();
    // The Workflows card, which shows the expiry.
    environment["TEAMS_URL"] =
        sandbox.url() + "/workflows/w-5ecret/triggers/manual/paths/invoke?sig=x-5ecret";
    environment["TEAMS_WEBHOOK_FORMAT"] = "workflows";

    const e2e::RunResult check = e2e::runLarkbridgeWithin(environment, kWatchdog, "", {"--check"});
    ASSERT_FALSE(check.timedOut);
    EXPECT_EQ(check.exitStatus, c.checkFails ? 1 : 0) << check.out;
    if (std::string(c.checkLine).empty()) {
      EXPECT_EQ(check.out.find("Atera key: "), std::string::npos) << check.out;
    } else {
      EXPECT_THAT(check.out, HasSubstr(std::string(c.checkLine) + dateIn(*c.fromNow))) << check.out;
    }

    const e2e::RunResult run = e2e::runLarkbridgeWithin(environment, kWatchdog);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    const std::vector<std::string> warnings = e2e::logLines(run.out, "[WARN]");
    const nlohmann::json messages = sandbox.state()["teams"]["messages"];
    ASSERT_EQ(messages.size(), 1u);
    const std::string card = messages[0].dump();
    if (c.runWarns) {
      ASSERT_EQ(warnings.size(), 1u) << run.out;
      EXPECT_THAT(warnings[0], StartsWith("The Atera key expire")) << run.out;
      EXPECT_THAT(warnings[0], HasSubstr(dateIn(*c.fromNow)));
    } else {
      EXPECT_THAT(warnings, IsEmpty()) << run.out;
    }
    EXPECT_EQ(card.find("La clé API Atera") != std::string::npos, c.runWarns) << card;
  }
}

}  // namespace
