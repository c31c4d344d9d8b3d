#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "atera/customer.hpp"
#include "atera_fixture.hpp"
#include "common/json/reader.hpp"
#include "common/timestamp.hpp"
#include "support/matchers.hpp"

namespace atera_test {
namespace {

using CustomersTest = AteraTest;

common::Timestamp at(const char* rfc3339) { return common::Timestamp::parseRFC3339(rfc3339).value(); }

TEST_F(CustomersTest, KeepsOnly18ByteBusinessNumbersAndTheLaterOfTwins) {
  servePages("customers", {{200, page({R"({"CustomerID":1,"BusinessNumber":""})",
                                       R"({"CustomerID":2,"BusinessNumber":"0011x00000ABCDE"})",      // 15
                                       R"({"CustomerID":3,"BusinessNumber":"0011x00000ABCDEFGHI"})",  // 19
                                       R"({"CustomerID":4,"BusinessNumber":"0011x00000ABCDEFGH",)"
                                       R"("CustomerName":"First","CreatedOn":"2023-05-22T09:39:12+02:00"})",
                                       R"({"CustomerID":5,"BusinessNumber":"0011x00000ZZZZZZZZ"})"},
                                      2)},
                           {200, page({R"({"customerid":6,"businessnumber":"0011x00000ABCDEFGH",)"
                                       R"("CustomerName":"Second","Longitude":4.85,"Notes":null})"},
                                      2)}});
  auto result = atera::GetCustomers();
  ASSERT_FALSE(result.err.has_value()) << result.err->message();
  ASSERT_EQ(result.list.size(), 2u);
  const atera::Customer& twin = result.list.at("0011x00000ABCDEFGH");
  EXPECT_EQ(twin.CustomerID, 6);
  EXPECT_EQ(twin.CustomerName, "Second");
  EXPECT_EQ(twin.Longitude, 4.85);
  EXPECT_TRUE(twin.CreatedOn.isZero());  // the later record whole, nothing of the earlier one
  EXPECT_EQ(result.list.at("0011x00000ZZZZZZZZ").CustomerID, 5);
}

TEST_F(CustomersTest, PostGoesToCustomersOrCustomersSlashIDWithMethodPost) {
  static const struct {
    std::int64_t id;
    const char* target;
  } cases[] = {{0, "/api/v3/customers"}, {-1, "/api/v3/customers"}, {42, "/api/v3/customers/42"}};
  fake.reply("POST", "/api/v3/customers(/[0-9]+)?", 200, "{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    fake.clearRequests();
    atera::Customer customer;
    customer.CustomerID = c.id;
    ASSERT_TRUE(atera::Post(customer));
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, c.target);
  }
  expectAteraHeaders();
}

TEST_F(CustomersTest, PostSendsEveryMemberInOrderWithSafeEscapes) {
  fake.reply("POST", "/api/v3/customers/42", 200, "{}");
  atera::Customer customer;
  customer.CustomerID = 42;
  customer.CustomerName = "Dupont <&> Fils";
  customer.CreatedOn = at("2023-05-22T09:39:12.5+02:00");
  customer.BusinessNumber = "0011x00000ABCDEFGH";
  customer.Address = "1 rue \"A\"";
  customer.City = "Lyon";
  customer.Country = "France";
  customer.Phone = "+33 1";
  customer.Notes = "line1\nline2";
  customer.Links = "https://x.example/?a=1&b=2";
  customer.Longitude = 4.85;
  customer.Latitude = 45.75;
  customer.ZipCodeStr = "69001";
  ASSERT_TRUE(atera::Post(customer));

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            R"({"CustomerID":42,"CustomerName":"Dupont \u003c\u0026\u003e Fils",)"
            R"("CreatedOn":"2023-05-22T09:39:12.5+02:00","LastModified":"0001-01-01T00:00:00Z",)"
            R"("BusinessNumber":"0011x00000ABCDEFGH","Domain":"","Address":"1 rue \"A\"",)"
            R"("City":"Lyon","State":"","Country":"France","Phone":"+33 1","Fax":"",)"
            R"("Notes":"line1\nline2","Logo":"","Links":"https://x.example/?a=1\u0026b=2",)"
            R"("Longitude":4.85,"Latitude":45.75,"ZipCodeStr":"69001"})");
}

TEST_F(CustomersTest, PostFillsAZeroCreatedOnWithTheCurrentTime) {
  fake.reply("POST", "/api/v3/customers", 200, "null");
  atera::Customer customer;
  common::Timestamp before = common::Timestamp::now();
  ASSERT_TRUE(atera::Post(customer));
  common::Timestamp after = common::Timestamp::now();

  ASSERT_FALSE(customer.CreatedOn.isZero());
  EXPECT_FALSE(customer.CreatedOn.before(before));
  EXPECT_FALSE(after.before(customer.CreatedOn));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            R"({"CustomerID":0,"CustomerName":"","CreatedOn":")" +
                customer.CreatedOn.formatRFC3339().value() +
                R"(","LastModified":"0001-01-01T00:00:00Z","BusinessNumber":"","Domain":"",)"
                R"("Address":"","City":"","State":"","Country":"","Phone":"","Fax":"","Notes":"",)"
                R"("Logo":"","Links":"","Longitude":0,"Latitude":0,"ZipCodeStr":""})");
}

TEST_F(CustomersTest, PostTakesTheAnswerIntoTheRecord) {
  static const struct {
    const char* name;
    Reply answer;
    bool ok;
    std::int64_t customerID;  // afterwards
    const char* customerName;
  } cases[] = {
      {"carries CustomerID", {200, R"({"CustomerID":1234,"Unknown":[1,2]})"}, true, 1234, "Sent"},
      {"names in any case", {201, R"({"customerid":77,"CUSTOMERNAME":"Renamed"})"}, true, 77, "Renamed"},
      {"null", {200, "null"}, true, 42, "Sent"},
      {"empty body", {200, ""}, false, 42, "Sent"},
      {"not JSON", {200, R"({"CustomerID":1234)"}, false, 42, "Sent"},
      {"wrong type", {200, R"({"CustomerID":1234,"CustomerName":5})"}, false, 42, "Sent"},
      {"fraction for an integer", {200, R"({"CustomerID":12.5})"}, false, 42, "Sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reply("POST", "/api/v3/customers/42", c.answer.status, c.answer.body);
    atera::Customer customer;
    customer.CustomerID = 42;
    customer.CustomerName = "Sent";
    customer.CreatedOn = at("2023-05-22T09:39:12Z");
    auto status = atera::Post(customer);
    EXPECT_EQ(status.has_value(), c.ok);
    if (!c.ok) {
      // The decoding failure itself, with no words added.
      atera::Customer probe;
      auto decoded = common::json::decode(c.answer.body, probe);
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(status.error().message(), decoded.error().message());
    }
    EXPECT_EQ(customer.CustomerID, c.customerID);
    EXPECT_EQ(customer.CustomerName, c.customerName);
    EXPECT_TRUE(customer.CreatedOn.sameInstant(at("2023-05-22T09:39:12Z")));
  }
}

TEST_F(CustomersTest, PostTakesTheNumberFromActionIDWhenTheAnswerHasNoCustomerID) {
  static const struct {
    const char* name;
    std::int64_t sent;  // CustomerID sent: 0 creates, 42 updates
    Reply answer;
    std::int64_t customerID;  // afterwards
    const char* error;        // empty: success
  } cases[] = {
      {"published creation answer", 0, {201, R"({"ActionID":"1234"})"}, 1234, ""},
      {"ActionID as a JSON number", 0, {201, R"({"ActionID":1234})"}, 1234, ""},
      {"name in another case", 0, {201, R"({"actionid":"77"})"}, 77, ""},
      {"published update answer", 42, {200, R"({"ActionID":"42"})"}, 42, ""},
      {"CustomerID wins over ActionID", 0, {200, R"({"CustomerID":5,"ActionID":"1234"})"}, 5, ""},
      {"null CustomerID", 0, {201, R"({"CustomerID":null,"ActionID":"9"})"}, 9, ""},
      {"neither", 0, {201, R"({"Other":"1"})"}, 0, ""},
      {"null ActionID", 42, {200, R"({"ActionID":null})"}, 42, ""},
      {"ActionID not a number",
       0,
       {201, R"({"ActionID":"abc"})"},
       0,
       "converting ActionID to int: parsing \"abc\": invalid syntax"},
      {"ActionID with a fraction",
       0,
       {201, R"({"ActionID":12.5})"},
       0,
       "converting ActionID to int: parsing 12.5: not a decimal integer"},
      {"ActionID out of range",
       0,
       {201, R"({"ActionID":"9223372036854775808"})"},
       0,
       "converting ActionID to int: parsing \"9223372036854775808\": value out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reply("POST", "/api/v3/customers(/42)?", c.answer.status, c.answer.body);
    atera::Customer customer;
    customer.CustomerID = c.sent;
    auto status = atera::Post(customer);
    if (*c.error == '\0') {
      EXPECT_THAT(status, testsupport::IsOk());
    } else {
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error().message(), c.error);
    }
    EXPECT_EQ(customer.CustomerID, c.customerID);
  }
}

TEST_F(CustomersTest, PostFailuresOfTheRequestAndTheEncoding) {
  fake.reply("POST", "/api/v3/customers/42", 500, "oops");
  atera::Customer customer;
  customer.CustomerID = 42;
  auto refused = atera::Post(customer);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "request to 'customers/42' returned status code 500: oops");

  fake.clearRequests();
  customer.Longitude = std::numeric_limits<double>::quiet_NaN();
  auto unencodable = atera::Post(customer);
  ASSERT_FALSE(unencodable.has_value());
  EXPECT_TRUE(unencodable.error().message().starts_with("marshalling customer for POST: "))
      << unencodable.error().message();
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace atera_test
