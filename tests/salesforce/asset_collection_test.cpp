// The economy mode's asset writes: up to 200 assets in one sObject Collections upsert, one
// outcome per record, and every failure logged as a single upsert's would be.
#include "salesforce/asset_collection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "salesforce/assets.hpp"
#include "salesforce/fake_salesforce.hpp"

namespace {

using ::testing::HasSubstr;

constexpr const char* kCollectionPath =
    "/services/data/v51.0/composite/sobjects/Asset_Atera__c/Device_Guid__c";
constexpr const char* kAccountID = "0015g00000XyZabAAB";

atera::Agent agent(int n) {
  atera::Agent a;
  a.MachineName = "PC-" + std::to_string(n);
  a.DeviceGUID = "guid-" + std::to_string(n);
  a.Memory = 16384;
  a.Modified = *common::Timestamp::parseRFC3339("2026-12-01T10:00:00Z");
  return a;
}

// Answers each record of a collection by its device GUID: "fail-..." fails with a field
// error, "new-..." is created, any other is updated.
void answerPerRecord(const httplib::Request& req, httplib::Response& res) {
  const auto body = nlohmann::json::parse(req.body);
  nlohmann::json answer = nlohmann::json::array();
  for (const auto& record : body["records"]) {
    const std::string guid = record["Device_Guid__c"];
    if (guid.starts_with("fail-")) {
      answer.push_back({{"id", nullptr},
                        {"success", false},
                        {"errors",
                         {{{"statusCode", "STRING_TOO_LONG"},
                           {"message", "Name: data value too large"},
                           {"fields", {"Name"}}}}}});
    } else {
      answer.push_back({{"id", "a005g000" + guid},
                        {"success", true},
                        {"errors", nlohmann::json::array()},
                        {"created", guid.starts_with("new-")}});
    }
  }
  res.set_content(answer.dump(), "application/json");
}

class AssetCollectionTest : public salesforce_test::SalesforceTest {
 protected:
  void SetUp() override {
    SalesforceTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(logIn());
    fake.on("PATCH", kCollectionPath, answerPerRecord);
  }

  struct Written {
    std::string guid;
    bool success;
    bool created;
    std::string error;
  };

  // Sends the agents through one AssetCollection and gives each outcome in order.
  std::vector<Written> write(const std::vector<atera::Agent>& agents) {
    std::vector<Written> written;
    salesforce::AssetCollection collection(
        [&](const atera::Agent& a, const quartzline::CollectionOutcome& o) {
          written.push_back({a.DeviceGUID, o.success, o.created, o.error});
        });
    for (const atera::Agent& a : agents) {
      collection.add(a, salesforce::assetRecord(*salesforce::client, a, kAccountID));
    }
    collection.flush();
    return written;
  }
};

TEST_F(AssetCollectionTest, RecordsGoAsTheirOwnUpsertWouldWithTypeAndKey) {
  atera::Agent a = agent(1);
  a.DeviceGUID = "new-1";
  const auto written = write({a});
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].success);
  EXPECT_TRUE(written[0].created);

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].target, kCollectionPath);
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + salesforce_test::kSessionID);
  const auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["allOrNone"], false);
  ASSERT_EQ(body["records"].size(), 1u);
  const auto& record = body["records"][0];
  EXPECT_EQ(record["attributes"], nlohmann::json({{"type", "Asset_Atera__c"}}));
  EXPECT_EQ(record["Device_Guid__c"], "new-1");
  EXPECT_EQ(record["Machine_Name__c"], "PC-1");
  EXPECT_EQ(record["Memory__c"], 16384);
  EXPECT_EQ(record["Account__c"], kAccountID);
  EXPECT_FALSE(record.contains("ExternalIDField"));
}

TEST_F(AssetCollectionTest, TwoHundredGoTogetherAndEachRecordHasItsOwnOutcome) {
  std::vector<atera::Agent> agents;
  for (int i = 0; i < 201; ++i) agents.push_back(agent(i));
  agents[3].DeviceGUID = "fail-3";
  agents[200].DeviceGUID = "new-200";
  const auto written = write(agents);

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(requests[0].body)["records"].size(), 200u);
  EXPECT_EQ(nlohmann::json::parse(requests[1].body)["records"].size(), 1u);

  ASSERT_EQ(written.size(), 201u);
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(written[i].guid, agents[i].DeviceGUID) << i;
    EXPECT_EQ(written[i].success, i != 3) << i;
    EXPECT_EQ(written[i].created, i == 200) << i;
  }
  EXPECT_EQ(written[3].error, "STRING_TOO_LONG: Name: data value too large");
  // The failure is logged as a single upsert's: the reason, then the whole agent.
  EXPECT_THAT(diagnostics(),
              HasSubstr("upsert of fail-3 failed, STRING_TOO_LONG: Name: data value too large"));
  EXPECT_THAT(log(), HasSubstr("failed upsert for\n{MachineID: AgentID:0 DeviceGUID:fail-3"));
}

TEST_F(AssetCollectionTest, AnAnswerThatDoesNotAccountForEveryRecordFailsThemAll) {
  const struct {
    const char* name;
    int status;
    const char* body;
    const char* error;  // part of every record's error
  } cases[] = {
      {"refused whole", 400, R"([{"errorCode":"INVALID_FIELD","message":"No such column 'Memory__c'"}])",
       "No such column 'Memory__c'"},
      {"one result for two records", 200, R"([{"id":"a001","success":true,"errors":[],"created":false}])",
       "1 results for 2 records"},
      {"not a list", 200, R"({"id":"a001"})", "failed to parse response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reply("PATCH", kCollectionPath, c.status, c.body);
    const auto written = write({agent(1), agent(2)});
    ASSERT_EQ(written.size(), 2u);
    for (const Written& w : written) {
      EXPECT_FALSE(w.success);
      EXPECT_THAT(w.error, HasSubstr(c.error));
    }
  }
}

}  // namespace

namespace {

// A record that cannot be sent fails alone; the rest of its collection goes.
TEST_F(AssetCollectionTest, ARecordThatCannotBeSentFailsAloneAndTheRestGo) {
  std::vector<atera::Agent> agents = {agent(1), agent(2), agent(3)};
  agents[1].DeviceGUID = "";
  const auto written = write(agents);

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto records = nlohmann::json::parse(requests[0].body)["records"];
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["Device_Guid__c"], "guid-1");
  EXPECT_EQ(records[1]["Device_Guid__c"], "guid-3");
  ASSERT_EQ(written.size(), 3u);
  EXPECT_TRUE(written[0].success);
  EXPECT_FALSE(written[1].success);
  EXPECT_EQ(written[1].error, "record 2 does not fit the collection");
  EXPECT_TRUE(written[2].success);
}

// A device listed again before its collection went is taken back, whatever the case of its
// GUID; a device without a GUID is no device to take back.
TEST_F(AssetCollectionTest, ADeviceWaitingToBeSentCanBeTakenBack) {
  std::vector<Written> written;
  salesforce::AssetCollection collection([&](const atera::Agent& a, const quartzline::CollectionOutcome& o) {
    written.push_back({a.DeviceGUID, o.success, o.created, o.error});
  });
  atera::Agent noGuid = agent(9);
  noGuid.DeviceGUID = "";
  for (const atera::Agent& a : {agent(1), agent(2), noGuid}) {
    collection.add(a, salesforce::assetRecord(*salesforce::client, a, kAccountID));
  }
  EXPECT_EQ(collection.withdraw(""), std::nullopt);
  EXPECT_EQ(collection.withdraw("guid-7"), std::nullopt);
  const auto taken = collection.withdraw("GUID-1");
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->MachineName, "PC-1");
  collection.flush();

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto records = nlohmann::json::parse(requests[0].body)["records"];
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["Device_Guid__c"], "guid-2");
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].guid, "guid-2");
  EXPECT_EQ(written[1].guid, "");
}

}  // namespace
