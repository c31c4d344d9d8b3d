/*
 * Runs salesforce::GetAccounts against a fake Salesforce and checks both what it returns and which
 * requests it sent. The function takes no arguments: it works through the shared
 * salesforce::client, which the fixture logs in before each test. A test first sets the answers
 * for the query path and for any cursor, then calls it once per case and compares the map, keyed
 * by account Id, or the error message. Pages are followed until totalSize records have arrived,
 * and a failure on the way gives an error, never a partial map.
 */
#include "salesforce/accounts.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "salesforce/fake_salesforce.hpp"
#include "support/matchers.hpp"

namespace {

using salesforce_test::kQueryPath;
using salesforce_test::queryPage;

// Compared with the query sent and with the one quoted in error messages, so the order of the
// fields and the spacing count.
constexpr const char* kAccountsSOQL =
    "SELECT Name, Id, BillingStreet, BillingCity, BillingState, BillingCountry, Phone, Website, "
    "BillingPostalCode, Type FROM Account WHERE Type = 'Client'";
constexpr const char* kNextPage = "/services/data/v51.0/query/01gFAKE-2000";

// A complete record with every queried field as text, so a test can spoil single fields and know
// that the rest is sound.
nlohmann::json account(const std::string& id, const std::string& name = "Acme") {
  return {{"attributes", {{"type", "Account"}, {"url", "/services/data/v51.0/sobjects/Account/" + id}}},
          {"Id", id},
          {"Name", name},
          {"BillingStreet", "1 rue de la Paix"},
          {"BillingCity", "Lyon"},
          {"BillingState", "Rhône"},
          {"BillingCountry", "France"},
          {"Phone", "+33 4 00 00 00 00"},
          {"Website", "https://acme.example"},
          {"BillingPostalCode", "69001"},
          {"Type", "Client"}};
}

// `to` is excluded, so accounts(0, 2000) and accounts(2000, 2500) join without a gap or an
// overlap. The Ids are distinct within a range, so none collapse in the map.
nlohmann::json accounts(int from, int to) {
  auto list = nlohmann::json::array();
  for (int i = from; i < to; ++i)
    list.push_back(account("001-" + std::to_string(i), "Acme " + std::to_string(i)));
  return list;
}

class GetAccountsTest : public salesforce_test::SalesforceTest {
 protected:
  void SetUp() override {
    SalesforceTest::SetUp();
    // A fatal failure inside logIn would only leave that function; the wrapper makes it end SetUp
    // too, and the test body is then not run.
    ASSERT_NO_FATAL_FAILURE(logIn());
  }
};

TEST_F(GetAccountsTest, NoAccountsIsOneQueryAndAnEmptyMap) {
  fake.reply("GET", kQueryPath, 200, queryPage(0, nlohmann::json::array()));

  auto result = salesforce::GetAccounts();

  ASSERT_THAT(result, testsupport::IsOk());
  EXPECT_TRUE(result->empty());
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(salesforce_test::soqlOf(requests[0]), kAccountsSOQL);
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + salesforce_test::kSessionID);
}

// The first page brings 2000 records and the second 500, which reaches totalSize, so no third
// request follows.
TEST_F(GetAccountsTest, FollowsTheFirstPageNextRecordsUrlUntilTotalSize) {
  fake.reply("GET", kQueryPath, 200, queryPage(2500, accounts(0, 2000), kNextPage));
  fake.reply("GET", kNextPage, 200, queryPage(2500, accounts(2000, 2500)));

  auto result = salesforce::GetAccounts();

  ASSERT_THAT(result, testsupport::IsOk());
  EXPECT_EQ(result->size(), 2500u);
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, kNextPage);
  // The first and last record of each page, where a lost or doubled one would show.
  for (const char* id : {"001-0", "001-1999", "001-2000", "001-2499"}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(result->count(id), 1u);
    const auto& a = result->at(id);
    EXPECT_EQ(a.ID, id);
    // substr(4) drops "001-" and leaves the number that the name was built with.
    EXPECT_EQ(a.Name, std::string("Acme ") + (std::string(id).substr(4)));
  }
  const auto& a = result->at("001-7");
  EXPECT_EQ(a.BillingStreet, "1 rue de la Paix");
  EXPECT_EQ(a.BillingCity, "Lyon");
  EXPECT_EQ(a.BillingState, "Rhône");
  EXPECT_EQ(a.BillingCountry, "France");
  EXPECT_EQ(a.BillingPostalCode, "69001");
  EXPECT_EQ(a.Phone, "+33 4 00 00 00 00");
  EXPECT_EQ(a.Website, "https://acme.example");
  EXPECT_EQ(a.Type, "Client");
}

// Covers null, a missing key, a number and a boolean. The number is not turned into text, and a
// spoiled field does not affect its neighbours, as the city shows.
TEST_F(GetAccountsTest, NullAbsentAndNonTextFieldsAreEmpty) {
  auto record = account("001A");
  record["BillingState"] = nullptr;
  record.erase("Website");
  record["Phone"] = 33400000000.0;
  record["Type"] = true;
  fake.reply("GET", kQueryPath, 200, queryPage(1, nlohmann::json::array({record})));

  auto result = salesforce::GetAccounts();

  ASSERT_THAT(result, testsupport::IsOk());
  const auto& a = result->at("001A");
  EXPECT_EQ(a.BillingState, "");
  EXPECT_EQ(a.Website, "");
  EXPECT_EQ(a.Phone, "");
  EXPECT_EQ(a.Type, "");
  EXPECT_EQ(a.BillingCity, "Lyon");
}

// Both records count towards totalSize although the map ends with one entry. Measured by the map's
// size, this query would seem to lack a record and fail for want of a next page.
TEST_F(GetAccountsTest, ALaterRecordWithTheSameIdReplacesTheEarlierOne) {
  fake.reply("GET", kQueryPath, 200,
             queryPage(2, nlohmann::json::array({account("001A", "first"), account("001A", "second")})));

  auto result = salesforce::GetAccounts();

  ASSERT_THAT(result, testsupport::IsOk());
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ(result->at("001A").Name, "second");
}

// Only a failing first query is wrapped with the query text; an error of a follow-up page comes
// through as it is.
TEST_F(GetAccountsTest, FailuresGiveNoMap) {
  const std::string expired =
      R"([{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}])";
  const struct {
    const char* name;
    int firstStatus;
    std::string firstBody;
    std::optional<std::string> secondBody;  // a 500 answer for the follow-up when given
    std::string expected;
    std::size_t requests;
  } cases[] = {
      {"first query refused", 400, R"([{"message":"unexpected token","errorCode":"MALFORMED_QUERY"}])",
       std::nullopt,
       std::string("failed querying Salesforce Account with query '") + kAccountsSOQL +
           "', error : [quartzline] Error. http code: 400 Error Message:  unexpected token Error Code: "
           "MALFORMED_QUERY",
       1},
      {"follow-up refused: its error unchanged", 200, queryPage(5, accounts(0, 3), kNextPage), expired,
       "[quartzline] Error. http code: 500 Error Message:  Session expired or invalid Error Code: "
       "INVALID_SESSION_ID",
       2},
      {"page without nextRecordsUrl before totalSize", 200, queryPage(5, accounts(0, 3)), std::nullopt,
       "failed querying Salesforce Account: page without nextRecordsUrl after 3 of 5 records", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clearRequests();
    fake.reply("GET", kQueryPath, c.firstStatus, c.firstBody);
    // Set for each case, though only the second one follows the cursor; the request counts show
    // that the others never ask for it.
    fake.reply("GET", kNextPage, 500, c.secondBody.value_or("[]"));

    auto result = salesforce::GetAccounts();

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.expected);
    EXPECT_EQ(fake.requests().size(), c.requests);
  }
}

// However its pages answer, a query ends: a cursor read again, a page past totalSize or a
// follow-up page without records ends it with an error naming the query and the reason.
TEST_F(GetAccountsTest, AQueryThatWouldNotEndEndsWithAnError) {
  const std::string a = "/services/data/v51.0/query/01gFAKE-a";
  const std::string b = "/services/data/v51.0/query/01gFAKE-b";
  const std::string c2 = "/services/data/v51.0/query/01gFAKE-c";
  const struct {
    const char* name;
    std::string first;
    // In the order they are followed; empty when the first page already ends the query.
    std::vector<std::pair<std::string, std::string>> next;  // cursor, its page
    std::string expected;
    std::size_t requests;
  } cases[] = {
      {"a page names itself as the next",
       queryPage(5, accounts(0, 2), a),
       {{a, queryPage(5, accounts(2, 3), a)}},
       "failed querying Salesforce Account: nextRecordsUrl repeats a page already read, after 3 of 5 records",
       2},
      {"a cursor comes back after another",
       queryPage(9, accounts(0, 2), a),
       {{a, queryPage(9, accounts(2, 4), b)}, {b, queryPage(9, accounts(4, 6), a)}},
       "failed querying Salesforce Account: nextRecordsUrl repeats a page already read, after 6 of 9 records",
       3},
      {"new cursors past totalSize",
       queryPage(5, accounts(0, 2), a),
       {{a, queryPage(5, accounts(2, 4), b)}, {b, queryPage(5, accounts(4, 6), c2)}},
       "failed querying Salesforce Account: 6 records received, past the 5 of its totalSize",
       3},
      {"a first page past totalSize",
       queryPage(1, accounts(0, 2), a),
       {},
       "failed querying Salesforce Account: 2 records received, past the 1 of its totalSize",
       1},
      {"a follow-up page without records",
       queryPage(5, accounts(0, 2), a),
       {{a, queryPage(5, nlohmann::json::array(), b)}},
       "failed querying Salesforce Account: page without records after 2 of 5 records",
       2},
  };
  // The first two rows stay below totalSize, so only remembering every cursor read stops them: in
  // the second, page b leads back to a, not to itself. In the third, 2 + 2 + 2 = 6 records exceed
  // 5, and the query ends before the last cursor is requested, which has no answer set.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clearRequests();
    fake.reply("GET", kQueryPath, 200, c.first);
    for (const auto& [cursor, page] : c.next) fake.reply("GET", cursor, 200, page);

    auto result = salesforce::GetAccounts();

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.expected);
    EXPECT_EQ(fake.requests().size(), c.requests);
  }
}

TEST_F(GetAccountsTest, WithoutASessionNothingIsSent) {
  // Drops the session that SetUp made; the next test's SetUp logs in again.
  salesforce::client.reset();

  auto result = salesforce::GetAccounts();

  ASSERT_FALSE(result);
  // Worded like a refused first query, although the failure comes before anything is sent.
  EXPECT_EQ(result.error().message(), std::string("failed querying Salesforce Account with query '") +
                                          kAccountsSOQL + "', error : authentication failure");
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
