// Both sync modes on copies of the same data: a full run rewrites everything, an economy run
// writes only what differs, and after each run, and after the changes of a night between
// runs, the two sandboxes hold the same records and links.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

#include "e2e/harness.hpp"

namespace {

using nlohmann::json;

// A fixed moment both sandboxes count their set's times back from, so they hold the same set.
std::string secondsAgoText(int seconds) {
  const std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::seconds(seconds));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Where two comparable states part, with some text around it.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t from = at < 200 ? 0 : at - 200;
  return "full:    ..." + a.substr(from, 400) + "\neconomy: ..." + b.substr(from, 400);
}

std::int64_t salesforceCalls(const json& stats) {
  std::int64_t calls = 0;
  for (const auto& [kind, count] : stats["requests"].items()) {
    if (kind.starts_with("sf.")) calls += count.get<std::int64_t>();
  }
  return calls;
}

struct DataCase {
  const char* name;
  std::vector<std::string> data;  // the sandbox's arguments that make the set
  double percent;                 // of records changed between runs
};

class EconomyEquivalence : public ::testing::TestWithParam<DataCase> {
 protected:
  void SetUp() override {
    std::vector<std::string> args = GetParam().data;
    args.insert(args.end(), {"--data-time", secondsAgoText(60), "--quiet"});
    full_ = std::make_unique<e2e::Sandbox>(args);
    economy_ = std::make_unique<e2e::Sandbox>(args);
  }

  // One run in each mode; both go through and leave the same records and links.
  void runBoth(const std::string& when) {
    SCOPED_TRACE(when);
    for (auto* sandbox : {full_.get(), economy_.get()}) {
      auto env = sandbox->environment();
      env["SYNC_MODE"] = sandbox == full_.get() ? "full" : "economy";
      const e2e::RunResult result = e2e::runLarkbridgeWithin(env, std::chrono::seconds(100));
      ASSERT_EQ(result.exitStatus, 0) << env["SYNC_MODE"] << "\n" << result.out << result.err;
      EXPECT_THAT(e2e::logLines(result.out, "[ERRO]"), ::testing::IsEmpty()) << env["SYNC_MODE"];
    }
    const std::string full = full_->comparableState();
    const std::string economy = economy_->comparableState();
    EXPECT_TRUE(full == economy) << firstDifference(full, economy);
  }

  // The same changes in both sandboxes, as a night between two runs brings them.
  void mutateBoth(const json& mutation) { EXPECT_EQ(full_->mutate(mutation), economy_->mutate(mutation)); }

  std::unique_ptr<e2e::Sandbox> full_;
  std::unique_ptr<e2e::Sandbox> economy_;
};

TEST_P(EconomyEquivalence, BothModesLeaveTheSameRecordsRunAfterRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Under a sanitizer the standard set takes minutes; the smaller sets run the same paths.
  if (GetParam().name == std::string_view("standard"))
    GTEST_SKIP() << "the standard set runs without sanitizers";
#endif
  runBoth("first run");
  mutateBoth({{"seed", 3}, {"percent", GetParam().percent}});
  runBoth("after a mutation");
  // Economy mode reads rather than rewrites: far fewer Salesforce calls on a quiet night.
  EXPECT_LT(salesforceCalls(economy_->stats()), salesforceCalls(full_->stats()));
  mutateBoth({{"percent", 0}, {"checkin", true}, {"at", secondsAgoText(0)}});
  runBoth("after every fresh device checked in");
  mutateBoth({{"seed", 4}, {"percent", GetParam().percent}, {"checkin", true}, {"at", secondsAgoText(-60)}});
  runBoth("after changes and check-ins");
}

INSTANTIATE_TEST_SUITE_P(
    Sets, EconomyEquivalence,
    ::testing::Values(
        DataCase{"demo", {}, 30},
        // Prospects, unlinked accounts and contacts, stale devices, and more than one
        // collection's worth of devices.
        DataCase{"small",
                 {"--generate",
                  "accounts=12,linked=6,contacts=4,linkedContacts=2,devices=45,stale=20,prospects=2,seed=5"},
                 10},
        DataCase{"standard",
                 {"--generate", "accounts=200,linked=100,contacts=10,linkedContacts=5,devices=50,stale=10"},
                 2}));

// A device refused in both modes is written by neither, and by both on the next run.
TEST(EconomyEquivalenceFaults, ADeviceRefusedInBothModesIsWrittenByNeither) {
  const std::vector<std::string> args = {"--generate",
                                         "accounts=4,linked=2,contacts=2,devices=6,stale=0,seed=9",
                                         "--data-time", secondsAgoText(60), "--quiet"};
  e2e::Sandbox full(args), economy(args);
  const std::string guid = full.state()["atera"]["agents"][2]["DeviceGuid"];
  const json rules = json::array(
      {{{"endpoint", "sf.upsert"}, {"mode", "record-error"}, {"match", guid}, {"count", 1}},
       {{"endpoint", "sf.collections.upsert"}, {"mode", "record-error"}, {"match", guid}, {"count", 1}}});
  for (auto* sandbox : {&full, &economy}) {
    sandbox->setFaults(rules);
    auto env = sandbox->environment();
    env["SYNC_MODE"] = sandbox == &full ? "full" : "economy";
    const e2e::RunResult first = e2e::runLarkbridgeWithin(env, std::chrono::seconds(60));
    EXPECT_FALSE(first.timedOut);
    EXPECT_THAT(first.out, ::testing::HasSubstr("failed upsert for")) << env["SYNC_MODE"];
    EXPECT_THAT(first.out, ::testing::HasSubstr(guid)) << env["SYNC_MODE"];
  }
  EXPECT_EQ(full.comparableState(), economy.comparableState());
  EXPECT_THAT(full.comparableState(), ::testing::Not(::testing::HasSubstr("\"Device_Guid__c\":\"" + guid)));
  for (auto* sandbox : {&full, &economy}) {
    auto env = sandbox->environment();
    env["SYNC_MODE"] = sandbox == &full ? "full" : "economy";
    EXPECT_EQ(e2e::runLarkbridgeWithin(env, std::chrono::seconds(60)).exitStatus, 0) << env["SYNC_MODE"];
  }
  EXPECT_EQ(full.comparableState(), economy.comparableState());
  EXPECT_THAT(full.comparableState(), ::testing::HasSubstr("\"Device_Guid__c\":\"" + guid));
}

}  // namespace
