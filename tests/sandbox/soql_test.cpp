#include "sandbox/soql.hpp"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

TEST(Soql, ReadsTheAccountQueryOfLarkbridge) {
  const auto query = parseSoql(
      "SELECT Name, Id, BillingStreet, BillingCity, BillingState, BillingCountry, Phone, Website, "
      "BillingPostalCode, "
      "Type FROM Account WHERE Type = 'Client'");
  ASSERT_TRUE(query) << query.error();
  EXPECT_EQ(query->object, "Account");
  EXPECT_EQ(query->fields,
            (std::vector<std::string>{"Name", "Id", "BillingStreet", "BillingCity", "BillingState",
                                      "BillingCountry", "Phone", "Website", "BillingPostalCode", "Type"}));
  ASSERT_TRUE(query->condition);
  EXPECT_EQ(query->condition->field, "Type");
  EXPECT_EQ(query->condition->value, "Client");
}

TEST(Soql, ResolvesEscapesInTheLiteral) {
  static const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {R"(SELECT Id FROM Contact WHERE AccountId = '001SANDBOX00000001')", "001SANDBOX00000001"},
      {R"(SELECT Id FROM Contact WHERE AccountId = 'it\'s')", "it's"},
      {R"(SELECT Id FROM Contact WHERE AccountId = 'a\\b')", R"(a\b)"},
      {R"(SELECT Id FROM Contact WHERE AccountId = 'x\\\' OR Id = \'y')", R"(x\' OR Id = 'y)"},
      {R"(select Id from Contact where AccountId = '')", ""},
  };
  for (const auto& c : cases) {
    const auto query = parseSoql(c.text);
    ASSERT_TRUE(query) << c.text << ": " << query.error();
    ASSERT_TRUE(query->condition) << c.text;
    EXPECT_EQ(query->condition->value, c.value) << c.text;
  }
}

TEST(Soql, RefusesWhatItDoesNotUnderstand) {
  static const char* const cases[] = {
      "",
      "SELECT FROM Account",
      "SELECT Id, FROM Account",
      "SELECT Id FROM",
      "SELECT Id FROM Account WHERE",
      "SELECT Id FROM Account WHERE Type = Client",
      "SELECT Id FROM Account WHERE Type = 'Client' LIMIT 5",
      // An identifier that breaks out of its literal must not widen the query.
      "SELECT Id FROM Contact WHERE AccountId = 'x' OR Id = 'y'",
      "SELECT Id FROM Contact WHERE AccountId = 'x\\' OR Id = 'y'",
      "SELECT Id FROM Contact WHERE AccountId = 'unterminated",
      "SELECT Id FROM Contact WHERE AccountId = 'bad \\q escape'",
      "DELETE Id FROM Account",
  };
  for (const char* text : cases) EXPECT_FALSE(parseSoql(text)) << text;
}

}  // namespace
}  // namespace sandbox
