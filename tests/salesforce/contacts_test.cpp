#include "salesforce/contacts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "salesforce/fake_salesforce.hpp"
#include "support/matchers.hpp"

namespace {

using salesforce_test::kQueryPath;
using salesforce_test::queryPage;

constexpr const char* kContactsSOQL =
    "SELECT Id, FirstName, LastName, Title, Email, Phone, MobilePhone, AccountId FROM Contact WHERE "
    "AccountId = ";

class GetContactsTest : public salesforce_test::SalesforceTest {
 protected:
  void SetUp() override {
    SalesforceTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(logIn());
  }
};

TEST_F(GetContactsTest, TheIdentifierIsOneEscapedLiteral) {
  static const struct {
    const char* id;
    const char* literal;
  } cases[] = {
      {"0015g00000XyZabAAB", R"('0015g00000XyZabAAB')"},
      {"001'x", R"('001\'x')"},
      {R"(001\y)", R"('001\\y')"},
      {R"(a\'b)", R"('a\\\'b')"},
      {"' OR Name != '", R"('\' OR Name != \'')"},
      {"", "''"},
  };
  fake.reply("GET", kQueryPath, 200, queryPage(0, nlohmann::json::array()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    fake.clearRequests();

    auto result = salesforce::GetContacts(c.id);

    ASSERT_THAT(result, testsupport::IsOk());
    EXPECT_TRUE(result->empty());
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(salesforce_test::soqlOf(requests[0]), std::string(kContactsSOQL) + c.literal);
  }
}

TEST_F(GetContactsTest, FillsEachContactFromItsOwnFields) {
  const nlohmann::json full = {{"attributes", {{"type", "Contact"}}},
                               {"Id", "003A"},
                               {"FirstName", "Élise"},
                               {"LastName", "Martin"},
                               {"Title", "DSI"},
                               {"Email", "elise@acme.example"},
                               {"Phone", "+33 1 00 00 00 00"},
                               {"MobilePhone", "+33 6 00 00 00 00"},
                               {"AccountId", "001OTHER"}};
  const nlohmann::json sparse = {
      {"Id", "003B"}, {"LastName", "Durand"}, {"Title", nullptr}, {"Phone", 42}, {"AccountId", "001A"}};
  fake.reply("GET", kQueryPath, 200, queryPage(2, nlohmann::json::array({full, sparse})));

  auto result = salesforce::GetContacts("001A");

  ASSERT_THAT(result, testsupport::IsOk());
  ASSERT_EQ(result->size(), 2u);
  const auto& a = result->at("003A");
  EXPECT_EQ(a.ID, "003A");
  EXPECT_EQ(a.AccountID, "001OTHER");
  EXPECT_EQ(a.FirstName, "Élise");
  EXPECT_EQ(a.LastName, "Martin");
  EXPECT_EQ(a.Title, "DSI");
  EXPECT_EQ(a.Email, "elise@acme.example");
  EXPECT_EQ(a.Phone, "+33 1 00 00 00 00");
  EXPECT_EQ(a.MobilePhone, "+33 6 00 00 00 00");
  const auto& b = result->at("003B");
  EXPECT_EQ(b.AccountID, "001A");
  EXPECT_EQ(b.FirstName, "");
  EXPECT_EQ(b.Title, "");
  EXPECT_EQ(b.Phone, "");
  EXPECT_EQ(b.Email, "");
}

TEST_F(GetContactsTest, ErrorsNameTheContactQuery) {
  fake.reply("GET", kQueryPath, 400, R"([{"message":"bad","errorCode":"MALFORMED_QUERY"}])");
  auto refused = salesforce::GetContacts("001A");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), std::string("failed querying Salesforce Contact with query '") +
                                           kContactsSOQL +
                                           "'001A'', error : [quartzline] Error. http code: 400 Error "
                                           "Message:  bad Error Code: MALFORMED_QUERY");

  const nlohmann::json onlyOne = {{"Id", "003A"}};
  fake.reply("GET", kQueryPath, 200, queryPage(2, nlohmann::json::array({onlyOne})));
  auto truncated = salesforce::GetContacts("001A");
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().message(),
            "failed querying Salesforce Contact: page without nextRecordsUrl after 1 of 2 records");
}

}  // namespace

namespace {

// Economy mode: every client account's contacts in one query, followed over its pages and
// grouped by account.
TEST_F(GetContactsTest, ClientContactsComeInOneQueryGroupedByAccount) {
  const auto contact = [](const char* id, const char* account) {
    return nlohmann::json{
        {"attributes", {{"type", "Contact"}}}, {"Id", id}, {"AccountId", account}, {"LastName", id}};
  };
  fake.on("GET", kQueryPath, [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(queryPage(3, nlohmann::json::array({contact("003A", "001X"), contact("003B", "001Y")}),
                              std::string(kQueryPath) + "/01g-2000"),
                    "application/json");
  });
  fake.reply("GET", std::string(kQueryPath) + "/01g-2000", 200,
             queryPage(3, nlohmann::json::array({contact("003C", "001X")})));

  auto result = salesforce::GetClientContacts();

  ASSERT_THAT(result, testsupport::IsOk());
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ(result->at("001X").size(), 2u);
  EXPECT_EQ(result->at("001X").at("003C").LastName, "003C");
  EXPECT_EQ(result->at("001Y").at("003B").AccountID, "001Y");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(salesforce_test::soqlOf(requests[0]),
            "SELECT Id, FirstName, LastName, Title, Email, Phone, MobilePhone, AccountId FROM Contact WHERE "
            "Account.Type = 'Client'");
}

}  // namespace
