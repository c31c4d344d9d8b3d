#include "salesforce/contacts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "salesforce/fake_salesforce.hpp"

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

    ASSERT_TRUE(result) << result.error().message();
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

  ASSERT_TRUE(result) << result.error().message();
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
