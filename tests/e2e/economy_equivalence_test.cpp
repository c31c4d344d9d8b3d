// Both sync modes on copies of the same data: a full run rewrites everything, an economy run
// writes only what differs, and after each run, and after the changes of a night between
// runs, the two sandboxes hold the same records and links.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.hpp"

namespace {

using nlohmann::json;

// A fixed moment both sandboxes count their set's times back from, so they hold the same set.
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
    args.insert(args.end(), {"--data-time", e2e::timeAgo(std::chrono::seconds(60)), "--quiet"});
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
  mutateBoth({{"percent", 0}, {"checkin", true}, {"at", e2e::timeAgo(std::chrono::seconds(0))}});
  runBoth("after every fresh device checked in");
  mutateBoth({{"seed", 4},
              {"percent", GetParam().percent},
              {"checkin", true},
              {"at", e2e::timeAgo(std::chrono::seconds(-60))}});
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
                                         "--data-time", e2e::timeAgo(std::chrono::seconds(60)), "--quiet"};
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

namespace {

// Records that need care, as operators' data holds them: a device without a GUID, a device
// listed twice (a re-installed agent), one device under two customers, a GUID of dots, a GUID whose letter
// case differs from its asset's, a customer holding the 15-character form of its account's id, and two
// Salesforce contacts sharing the e-mail address of one unlinked Atera contact.
const std::string kAlpha = "001E2E0000000A1AAA";
const std::string kBeta = "001E2E0000000A2AAA";  // its customer holds "001E2E0000000A2"
const std::string kFirstSharer = "003E2E0000000C1AAA";
const std::string kSecondSharer = "003E2E0000000C2AAA";

json edgeAgent(int id, int customer, const std::string& guid, const std::string& machine,
               int secondsAgo = 3600) {
  return {{"AgentID", id},
          {"CustomerID", customer},
          {"DeviceGuid", guid},
          {"MachineName", machine},
          {"AgentName", machine},
          {"Memory", 8192},
          {"Modified", e2e::timeAgo(std::chrono::seconds(secondsAgo))}};
}

json edgeDataSet() {
  json asset = {{"Id", "a0XE2E000000000001"},   {"Device_Guid__c", "guid-case"}, {"Name", "PC-CASE"},
                {"Machine_Name__c", "PC-CASE"}, {"Memory__c", 8192.0},           {"Account__c", kAlpha}};
  return {{"atera",
           {{"customers", json::array({{{"CustomerID", 11},
                                        {"CustomerName", "Alpha"},
                                        {"BusinessNumber", kAlpha},
                                        {"Longitude", 2.35},
                                        {"Latitude", 48.85}},
                                       {{"CustomerID", 12},
                                        {"CustomerName", "Beta"},
                                        {"BusinessNumber", kBeta.substr(0, 15)},
                                        {"Longitude", 4.83},
                                        {"Latitude", 45.76}}})},
            {"contacts", json::array({{{"EndUserID", 201},
                                       {"CustomerID", 11},
                                       {"CustomerName", "Alpha"},
                                       {"Firstname", "Sam"},
                                       {"Lastname", "Shared"},
                                       {"Email", "Shared@Example.com"}}})},
            {"links", json::array()},
            {"agents",
             json::array(
                 {edgeAgent(5001, 11, "", "PC-NO-GUID"), edgeAgent(5002, 11, "guid-dup", "PC-EARLIER"),
                  edgeAgent(5003, 11, "guid-dup", "PC-LATER"), edgeAgent(5004, 11, "..", "PC-DOTS"),
                  edgeAgent(5005, 11, "GUID-CASE", "PC-CASE"), edgeAgent(5006, 12, "guid-short", "PC-SHORT"),
                  // One device under both customers: Alpha's listing is the newer, Beta's
                  // comes later in every order the agents are read in.
                  edgeAgent(5007, 11, "guid-two", "PC-TWO-ALPHA", 1800),
                  edgeAgent(5008, 12, "guid-two", "PC-TWO-BETA", 7200)})}}},
          {"salesforce",
           {{"accounts", json::array({{{"Id", kAlpha}, {"Name", "Alpha"}, {"Type", "Client"}},
                                      {{"Id", kBeta}, {"Name", "Beta"}, {"Type", "Client"}}})},
            {"contacts", json::array({{{"Id", kSecondSharer},
                                       {"FirstName", "Sasha"},
                                       {"LastName", "Second"},
                                       {"Email", "shared@example.com"},
                                       {"AccountId", kAlpha}},
                                      {{"Id", kFirstSharer},
                                       {"FirstName", "Sam"},
                                       {"LastName", "Shared"},
                                       {"Email", "shared@example.com"},
                                       {"AccountId", kAlpha}}})},
            {"assets", json::array({asset})}}}};
}

std::vector<json> withMember(const json& list, const std::string& name, const json& value) {
  std::vector<json> found;
  for (const json& item : list) {
    if (item.contains(name) && item[name] == value) found.push_back(item);
  }
  return found;
}

TEST(EconomyEquivalenceEdges, BothModesTreatTheRecordsThatNeedCareAlike) {
  e2e::WorkDir dir;
  const std::vector<std::string> args = {"--data", e2e::writeDataSet(dir, edgeDataSet()), "--quiet"};
  e2e::Sandbox full(args), economy(args);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("run " + std::to_string(round));
    for (auto* sandbox : {&full, &economy}) {
      auto env = sandbox->environment();
      env["SYNC_MODE"] = sandbox == &full ? "full" : "economy";
      const e2e::RunResult result = e2e::runLarkbridgeWithin(env, std::chrono::seconds(60));
      ASSERT_EQ(result.exitStatus, 0) << env["SYNC_MODE"] << "\n" << result.out << result.err;
      // Only the device without a GUID fails: the agent, then the line naming it.
      EXPECT_THAT(e2e::logLines(result.out, "[ERRO]"),
                  ::testing::ElementsAre("failed upsert for",
                                         ::testing::StartsWith("Failed to write asset for device : ")))
          << env["SYNC_MODE"];
    }
    const std::string fullState = full.comparableState();
    const std::string economyState = economy.comparableState();
    EXPECT_TRUE(fullState == economyState) << firstDifference(fullState, economyState);
  }

  const json state = full.state();
  const json& assets = state["salesforce"]["assets"];
  // The device listed twice holds its later listing; the one of dots is a record of its own.
  const auto dup = withMember(assets, "Device_Guid__c", "guid-dup");
  ASSERT_EQ(dup.size(), 1u) << assets;
  EXPECT_EQ(dup[0]["Machine_Name__c"], "PC-LATER");
  // The device under two customers holds its newer listing, in both modes.
  const auto two = withMember(assets, "Device_Guid__c", "guid-two");
  ASSERT_EQ(two.size(), 1u) << assets;
  EXPECT_EQ(two[0]["Machine_Name__c"], "PC-TWO-ALPHA");
  EXPECT_EQ(two[0]["Account__c"], kAlpha);
  EXPECT_EQ(withMember(assets, "Device_Guid__c", "..").size(), 1u) << assets;
  // A GUID that differs only in case is its asset's device.
  EXPECT_EQ(withMember(assets, "Device_Guid__c", "guid-case").size(), 1u) << assets;
  EXPECT_TRUE(withMember(assets, "Device_Guid__c", "GUID-CASE").empty()) << assets;
  // The customer of the short form is the account's: updated to the full id, no second one,
  // and its device already goes to the account in this run.
  const json& customers = state["atera"]["customers"];
  EXPECT_EQ(customers.size(), 2u) << customers;
  const auto beta = withMember(customers, "CustomerID", 12);
  ASSERT_EQ(beta.size(), 1u) << customers;
  EXPECT_EQ(beta[0]["BusinessNumber"], kBeta);
  const auto shortDevice = withMember(assets, "Device_Guid__c", "guid-short");
  ASSERT_EQ(shortDevice.size(), 1u) << assets;
  EXPECT_EQ(shortDevice[0]["Account__c"], kBeta);
  // Of the two contacts with the unlinked contact's address, the lowest id adopts it.
  const json& links = state["atera"]["links"];
  const auto adopted = withMember(links, "EndUserID", 201);
  ASSERT_EQ(adopted.size(), 1u) << links;
  EXPECT_EQ(adopted[0]["SalesforceID"], kFirstSharer);
  EXPECT_EQ(withMember(links, "SalesforceID", kSecondSharer).size(), 1u) << links;
}

}  // namespace
