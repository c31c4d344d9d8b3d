// The deletion of assets left behind: collections of up to 200 ids with allOrNone=false, one
// outcome per id, a record deleted already (a lost answer, sent again) counted as deleted.
#include "salesforce/asset_delete.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "salesforce/fake_salesforce.hpp"

namespace {

using ::testing::HasSubstr;

// Answers each id in order: "a0Xgone..." as deleted already, "a0Xlock..." locked, any other deleted.
void answerPerID(const httplib::Request& req, httplib::Response& res) {
  const std::string list = req.get_param_value("ids");
  nlohmann::json answer = nlohmann::json::array();
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    const std::string id = list.substr(start, end - start);
    start = end + 1;
    if (id.starts_with("a0Xgone") || id.starts_with("a0Xlock")) {
      const bool gone = id.starts_with("a0Xgone");
      answer.push_back({{"id", id},
                        {"success", false},
                        {"errors",
                         {{{"statusCode", gone ? "ENTITY_IS_DELETED" : "ENTITY_IS_LOCKED"},
                           {"message", gone ? "entity is deleted" : "locked"},
                           {"fields", nlohmann::json::array()}}}}});
    } else {
      answer.push_back({{"id", id}, {"success", true}, {"errors", nlohmann::json::array()}});
    }
  }
  res.set_content(answer.dump(), "application/json");
}

class AssetDeleteTest : public salesforce_test::SalesforceTest {
 protected:
  void SetUp() override {
    SalesforceTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(logIn());
    fake.on("DELETE", "/services/data/v51.0/composite/sobjects", answerPerID);
  }
};

TEST_F(AssetDeleteTest, GoesInCollectionsOf200WithoutAllOrNone) {
  std::vector<std::string> ids;
  for (int i = 0; i < 201; ++i) ids.push_back(fmt::format("a0X{:015}", i));
  const salesforce::DeleteOutcome outcome = salesforce::DeleteAssets(ids, {});
  EXPECT_EQ(outcome.deleted, 201);
  EXPECT_TRUE(outcome.failed.empty());
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_THAT(requests[0].target, HasSubstr("ids=a0X000000000000000,a0X000000000000001,"));
  EXPECT_THAT(requests[0].target, HasSubstr("&allOrNone=false"));
  EXPECT_EQ(requests[1].target,
            "/services/data/v51.0/composite/sobjects?ids=a0X000000000000200&allOrNone=false");
}

TEST_F(AssetDeleteTest, ARecordDeletedAlreadyIsDeletedAndAnotherErrorFailsThatRecordAlone) {
  const std::vector<std::string> ids = {"a0Xgone000000000001", "a0Xlock000000000002", "a0X000000000000003"};
  const salesforce::DeleteOutcome outcome = salesforce::DeleteAssets(ids, {});
  EXPECT_EQ(outcome.deleted, 2);
  ASSERT_EQ(outcome.failed.size(), 1u);
  EXPECT_EQ(outcome.failed[0].recordID, "a0Xlock000000000002");
  EXPECT_EQ(outcome.failed[0].cause, "ENTITY_IS_LOCKED: locked");
  EXPECT_THAT(diagnostics(), HasSubstr("delete of a0Xlock000000000002 failed, ENTITY_IS_LOCKED: locked"));
}

TEST_F(AssetDeleteTest, AFailedRequestFailsEveryIdAndAStopSendsNothingMore) {
  fake.reply("DELETE", "/services/data/v51.0/composite/sobjects", 500,
             R"([{"message":"boom","errorCode":"UNKNOWN_EXCEPTION"}])", "application/json");
  const std::vector<std::string> ids = {"a0X000000000000001", "a0X000000000000002"};
  const salesforce::DeleteOutcome failed = salesforce::DeleteAssets(ids, {});
  EXPECT_EQ(failed.deleted, 0);
  ASSERT_EQ(failed.failed.size(), 2u);
  EXPECT_THAT(failed.failed[1].cause, HasSubstr("UNKNOWN_EXCEPTION"));

  fake.clearRequests();
  const salesforce::DeleteOutcome stopped = salesforce::DeleteAssets(ids, [] { return false; });
  EXPECT_EQ(stopped.deleted, 0);
  EXPECT_TRUE(stopped.failed.empty());
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
