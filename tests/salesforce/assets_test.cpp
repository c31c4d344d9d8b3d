#include "salesforce/assets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/json/printer.hpp"
#include "salesforce/fake_salesforce.hpp"
#include "salesforce/vars.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Counts = std::pair<std::int64_t, std::int64_t>;

// (succeeded, failed): the agents upserted or skipped, and those whose upsert failed.
Counts counts(const salesforce::UpsertOutcome& outcome) {
  return {outcome.succeeded, static_cast<std::int64_t>(outcome.failed.size())};
}

constexpr const char* kAssetPath = "/services/data/v51.0/sobjects/Asset_Atera__c/Device_Guid__c/";
constexpr const char* kAccountID = "0015g00000XyZabAAB";

common::Timestamp at(const char* rfc3339) {
  auto parsed = common::Timestamp::parseRFC3339(rfc3339);
  EXPECT_TRUE(parsed) << rfc3339;
  return parsed ? *parsed : common::Timestamp();
}

// Well before every timestamp the tests give, so nothing is stale unless a test says so.
const common::Timestamp kOldCutoff = at("2020-01-01T00:00:00Z");

atera::Agent agent(const std::string& name, const common::Timestamp& modified) {
  atera::Agent a;
  a.MachineName = name;
  a.DeviceGUID = "guid-" + name;
  a.AgentName = name + " agent";
  a.Modified = modified;
  return a;
}

std::string guidOf(const fakes::RecordedRequest& request) {
  return request.path.substr(request.path.rfind('/') + 1);
}

class UpsertTest : public salesforce_test::SalesforceTest {
 protected:
  void SetUp() override {
    SalesforceTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(logIn());
    fake.reply("PATCH", std::string(kAssetPath) + ".*", 204, "");
  }

  // Answers each upsert by its device GUID; unknown GUIDs are accepted with no body.
  void answerByGuid(std::map<std::string, std::pair<int, std::string>> answers) {
    fake.on("PATCH", std::string(kAssetPath) + ".*",
            [answers = std::move(answers)](const httplib::Request& req, httplib::Response& res) {
              auto found = answers.find(req.path.substr(req.path.rfind('/') + 1));
              res.status = found == answers.end() ? 204 : found->second.first;
              if (found != answers.end()) res.set_content(found->second.second, "application/json");
            });
  }

  // The body of the upsert of one GUID, as JSON.
  nlohmann::json bodyFor(const std::string& guid) const {
    for (const auto& r : fake.requests()) {
      if (guidOf(r) == guid) return nlohmann::json::parse(r.body);
    }
    ADD_FAILURE() << "no upsert for " << guid;
    return {};
  }
};

TEST_F(UpsertTest, AnEmptyListSendsNothing) {
  EXPECT_EQ(counts(salesforce::Upsert({}, kAccountID)), Counts(0, 0));
  EXPECT_TRUE(fake.requests().empty());
}

// Holds every upsert at the fake until its whole batch has arrived, so the requests of a
// batch really overlap, and notes how many upserts had completed when each one arrived.
struct BatchGate {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  int completed = 0;
  int total = 0;
  std::map<std::string, int> completedAtArrival;
};

TEST_F(UpsertTest, TwelveAgentsGoInBatchesOfFiveWithAtMostFiveInFlight) {
  auto gate = std::make_shared<BatchGate>();
  gate->total = 12;
  fake.on("PATCH", std::string(kAssetPath) + ".*",
          [gate](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(gate->mutex);
            const int index = gate->arrived++;
            gate->completedAtArrival[req.path.substr(req.path.rfind('/') + 1)] = gate->completed;
            const int batchEnd = std::min((index / 5 + 1) * 5, gate->total);
            gate->changed.notify_all();
            // The limit only keeps a broken dispatcher from hanging the test; nothing is timed.
            gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->arrived >= batchEnd; });
            ++gate->completed;
            res.status = 204;
          });
  std::vector<atera::Agent> agents;
  for (int i = 0; i < 12; ++i) agents.push_back(agent("PC" + std::to_string(i), common::Timestamp::now()));

  EXPECT_EQ(counts(salesforce::Upsert(agents, kAccountID)), Counts(12, 0));

  EXPECT_EQ(fake.requests().size(), 12u);
  EXPECT_EQ(fake.maxInFlight(), 5);
  std::lock_guard lock(gate->mutex);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE("agent " + std::to_string(i));
    // Agents 1-5 start at once, 6-10 only after the first five finished, 11-12 after ten.
    EXPECT_EQ(gate->completedAtArrival.at("guid-PC" + std::to_string(i)), 5 * (i / 5));
  }
}

TEST_F(UpsertTest, StaleAgentsAreSkippedAsOrphansWithoutARequest) {
  common::log::setLevel(common::log::Level::Debug);
  const auto now = common::Timestamp::now();
  const auto days = [&](int n) { return now.plus(-std::chrono::hours(24 * n)); };
  const std::vector<atera::Agent> agents = {agent("PC-ZERO", common::Timestamp()), agent("PC-32", days(32)),
                                            agent("PC-30", days(30))};

  EXPECT_EQ(counts(salesforce::Upsert(agents, kAccountID)), Counts(3, 0));

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(guidOf(requests[0]), "guid-PC-30");
  const std::string log = this->log();
  EXPECT_THAT(log, HasSubstr("[DBUG] "));
  EXPECT_THAT(log,
              HasSubstr(" skipping orphan agent PC-ZERO (Last Modified: 0001-01-01 00:00:00 +0000 UTC)\n"));
  EXPECT_THAT(log, HasSubstr(" skipping orphan agent PC-32 (Last Modified: " + days(32).printed() + ")\n"));
  EXPECT_THAT(log, Not(HasSubstr("PC-30")));
}

TEST_F(UpsertTest, TheCutoffIsFixedAtStartAndAnAgentExactlyAtItIsUpserted) {
  const auto sinceCutoff = common::Timestamp::now().since(salesforce::orphansDate);
  EXPECT_GE(sinceCutoff, std::chrono::hours(744));
  EXPECT_LT(sinceCutoff, std::chrono::hours(745));

  const auto cutoff = at("2023-05-01T10:00:00Z");
  // The same instant seen at +02:00: instants are compared, not clock faces.
  const auto exactly = common::Timestamp::fromUnix(cutoff.unixSeconds(), 0, 7200);
  const auto justBefore = cutoff.plus(-std::chrono::nanoseconds(1));
  const std::vector<atera::Agent> agents = {agent("AT", exactly), agent("BEFORE", justBefore)};

  EXPECT_EQ(counts(salesforce::upsertWithCutoff(agents, kAccountID, cutoff)), Counts(2, 0));

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(guidOf(requests[0]), "guid-AT");
}

TEST_F(UpsertTest, TheAssetRecordOnTheWire) {
  atera::Agent a = agent("PC-COMPTA", at("2023-05-22T09:39:12.345+02:00"));
  a.DeviceGUID = "7f1c2d3e-0000-4a5b-9c8d-112233445566";
  a.AppViewURL = "https://app.atera.com/new/agent/42";
  a.CurrentLoggedUsers = "ACME\\marie";
  a.Memory = 16384;
  a.Os = "Windows 10 Pro";
  a.OSType = "Work Station";
  a.Processor = "Intel(R) Core(TM) i5-8500";
  a.Vendor = "Dell Inc.";
  a.VendorBrandModel = "OptiPlex 5060";
  a.VendorSerialNumber = "5CD123<&>";
  a.CustomerName = "not sent";

  EXPECT_EQ(counts(salesforce::upsertWithCutoff({a}, kAccountID, kOldCutoff)), Counts(1, 0));

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].target, std::string(kAssetPath) + "7f1c2d3e-0000-4a5b-9c8d-112233445566");
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + salesforce_test::kSessionID);
  EXPECT_EQ(
      requests[0].body,
      R"({"Account__c":"0015g00000XyZabAAB","App_View_Url__c":"https://app.atera.com/new/agent/42",)"
      R"("Current_Logged_Users__c":"ACME\\marie","Derniere_connexion_agent__c":"2023-05-22T09:39:12+02:00",)"
      R"("Machine_Name__c":"PC-COMPTA","Memory__c":16384,"Name":"PC-COMPTA agent","OS_Type__c":"Work Station",)"
      R"("OS__c":"Windows 10 Pro","Processor__c":"Intel(R) Core(TM) i5-8500","Vendor_Brand_Model__c":"OptiPlex 5060",)"
      R"("Vendor_Serial_Number__c":"5CD123\u003c\u0026\u003e","Vendor__c":"Dell Inc."})");
}

TEST_F(UpsertTest, LastConnectionKeepsTheReceivedOffsetWithoutFraction) {
  static const struct {
    const char* modified;
    const char* sent;
  } cases[] = {
      {"2023-05-22T09:39:12.345+02:00", "2023-05-22T09:39:12+02:00"},
      {"2023-05-22T07:39:12.999999999Z", "2023-05-22T07:39:12Z"},
      {"2023-05-22T07:39:12+00:00", "2023-05-22T07:39:12Z"},
      {"2023-05-22T02:09:12-05:30", "2023-05-22T02:09:12-05:30"},
  };
  std::vector<atera::Agent> agents;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    agents.push_back(agent("PC" + std::to_string(i), at(cases[i].modified)));
    agents.back().Memory = 16384;
  }

  EXPECT_EQ(counts(salesforce::upsertWithCutoff(agents, kAccountID, kOldCutoff)), Counts(4, 0));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].modified);
    const auto body = bodyFor("guid-PC" + std::to_string(i));
    EXPECT_EQ(body["Derniere_connexion_agent__c"], cases[i].sent);
    EXPECT_TRUE(body["Memory__c"].is_number_integer());
    EXPECT_EQ(body["Memory__c"], 16384);
  }
}

TEST_F(UpsertTest, AnEmptyDeviceGuidIsAFailureLoggedWithTheWholeAgent) {
  atera::Agent a = agent("PC-NOGUID", common::Timestamp::now());
  a.DeviceGUID = "";
  a.AgentID = 4242;
  a.MacAddresses = {"00:11:22:33:44:55"};

  EXPECT_EQ(counts(salesforce::Upsert({a}, kAccountID)), Counts(0, 1));

  EXPECT_TRUE(fake.requests().empty());
  const std::string printed = common::json::printed(a);
  EXPECT_THAT(printed, ::testing::StartsWith("{MachineID: AgentID:4242 DeviceGUID: "));
  EXPECT_THAT(log(), ::testing::StartsWith("[ERRO] "));
  EXPECT_THAT(log(), ::testing::EndsWith("failed upsert for\n" + printed + "\n"));
}

TEST_F(UpsertTest, FiveAgentsGiveFourSuccessesAndOneFailure) {
  answerByGuid({{"guid-OK1", {204, ""}},
                {"guid-OK2", {201, R"({"id":"a0X000000000001","success":true,"errors":[]})"}},
                {"guid-OK3", {200, R"({"id":"a0X000000000002","success":true,"errors":[]})"}},
                {"guid-REFUSED", {400, R"([{"message":"Memory: bad value","errorCode":"INVALID_FIELD"}])"}}});
  const auto now = common::Timestamp::now();
  const std::vector<atera::Agent> agents = {agent("OK1", now), agent("REFUSED", now), agent("ORPHAN", {}),
                                            agent("OK2", now), agent("OK3", now)};

  const salesforce::UpsertOutcome upserted = salesforce::Upsert(agents, kAccountID);
  EXPECT_EQ(counts(upserted), Counts(4, 1));
  ASSERT_EQ(upserted.failed.size(), 1u);
  EXPECT_EQ(upserted.failed[0].deviceGUID, "guid-REFUSED");
  EXPECT_THAT(upserted.failed[0].cause, HasSubstr("Memory: bad value"));

  EXPECT_EQ(fake.requests().size(), 4u);
  const std::string log = this->log();
  EXPECT_THAT(log, HasSubstr("failed upsert for\n{MachineID: AgentID:0 DeviceGUID:guid-REFUSED "));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);  // the error line and the agent
}

TEST_F(UpsertTest, WhateverSalesforceAnswersEachAgentIsCountedOnce) {
  const std::map<std::string, std::pair<int, std::string>> answers = {
      {"guid-A", {500, "<html>Internal error</html>"}},
      {"guid-B", {200, "not json"}},
      {"guid-C", {200, R"({"success":false,"errors":[{"message":"x"}]})"}},
      {"guid-D", {201, R"({"id":"","success":true})"}},
      {"guid-E", {200, R"({"id":5,"success":"yes"})"}},
      {"guid-F", {200, R"([1,2,3])"}},
      {"guid-G", {401, R"([{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}])"}},
  };
  answerByGuid(answers);
  std::vector<atera::Agent> agents;
  for (const auto& [guid, answer] : answers)
    agents.push_back(agent(guid.substr(5), common::Timestamp::now()));
  agents.push_back(agent("FINE", common::Timestamp::now()));

  EXPECT_EQ(counts(salesforce::Upsert(agents, kAccountID)), Counts(1, 7));

  // Eight upserts, then for guid-G's expired session one new login and its upsert again,
  // refused again.
  EXPECT_EQ(fake.requests().size(), 10u);
  const std::string log = this->log();
  for (const auto& [guid, answer] : answers) EXPECT_THAT(log, HasSubstr("DeviceGUID:" + guid + " ")) << guid;
  EXPECT_THAT(log, Not(HasSubstr("guid-FINE")));
}

TEST_F(UpsertTest, WithoutASessionEveryUpsertFails) {
  salesforce::client.reset();
  const std::vector<atera::Agent> agents = {agent("PC1", common::Timestamp::now()), agent("OLD", {})};

  const salesforce::UpsertOutcome upserted = salesforce::Upsert(agents, kAccountID);
  EXPECT_EQ(counts(upserted), Counts(1, 1));
  ASSERT_EQ(upserted.failed.size(), 1u);
  EXPECT_EQ(upserted.failed[0].deviceGUID, "guid-PC1");
  EXPECT_EQ(upserted.failed[0].cause, "no Salesforce session");
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
