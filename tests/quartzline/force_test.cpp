#include "quartzline/force.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/http.hpp"
#include "quartzline/error_helpers.hpp"
#include "quartzline/salesforce_fixture.hpp"
#include "support/matchers.hpp"

namespace quartzline {
namespace {

using RestRequestTest = testing::SalesforceTest;
using QueryTest = testing::SalesforceTest;

TEST_F(RestRequestTest, MakeURLDropsEveryVOfTheVersion) {
  for (const std::string version : {"51.0", "v51.0"}) {
    auto client = loggedInClient(version);
    EXPECT_EQ(client->makeURL("sobjects/Account/Id/1"),
              fake.url() + "/services/data/v51.0/sobjects/Account/Id/1")
        << version;
  }
}

// Every REST request carries the bearer session and the JSON content type, body or not.
TEST_F(RestRequestTest, SendsTheTwoRestHeaders) {
  auto client = loggedInClient();
  fake.reply("GET", ".*", 200, "{}");
  fake.reply("PATCH", ".*", 204, "");
  ASSERT_TRUE(client->httpRequest("GET", client->makeURL("a"), std::nullopt).has_value());
  ASSERT_TRUE(client->httpRequest("PATCH", client->makeURL("b"), std::string("{\"x\":1}")).has_value());
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + testing::kSessionID)
        << request.method;
    EXPECT_EQ(request.header("Content-Type"), "application/json") << request.method;
  }
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].method, "PATCH");
  EXPECT_EQ(requests[1].body, "{\"x\":1}");
}

// 1xx statuses are interim answers in HTTP/1.1: a 199 never arrives as a final status, the
// exchange fails in the HTTP layer instead, and it is never taken for a success.
TEST_F(RestRequestTest, OnlyStatusesFrom200To299Succeed) {
  enum Outcome { Success, FailureStatus, NoFinalAnswer };
  static const struct {
    int status;
    Outcome outcome;
  } cases[] = {{199, NoFinalAnswer}, {200, Success},       {204, Success},       {299, Success},
               {300, FailureStatus}, {400, FailureStatus}, {401, FailureStatus}, {503, FailureStatus}};
  auto client = loggedInClient();
  for (const auto& c : cases) {
    diag.clear();
    fake.reply("GET", ".*", c.status, c.status == 204 ? "" : "payload");
    auto data = client->httpRequest("GET", client->makeURL("x"), std::nullopt);
    EXPECT_EQ(data.has_value(), c.outcome == Success) << c.status;
    if (c.outcome == Success) {
      EXPECT_EQ(*data, c.status == 204 ? "" : "payload") << c.status;
      EXPECT_TRUE(diag.lines().empty()) << c.status;
    } else if (c.outcome == FailureStatus) {
      EXPECT_EQ(data.error().message(), "payload") << c.status;
      EXPECT_EQ(diag.lines(),
                (std::vector<std::string>{fmt::format("[quartzline] request failed, {}", c.status),
                                          "[quartzline] Failed resp.body:  payload"}))
          << c.status;
    } else {
      EXPECT_TRUE(diag.lines().empty()) << c.status;
    }
  }
}

// Once the org's allowance is spent every further call would be refused and counted: the
// session sends none, alone or in a batch, and says why; any other refusal changes nothing.
TEST_F(RestRequestTest, ASpentAllowanceEndsEveryLaterCall) {
  auto client = loggedInClient();
  fake.reply("GET", "/services/data/v51.0/refused", 403,
             R"([{"message":"TotalRequests Limit exceeded.","errorCode":"INSUFFICIENT_ACCESS"}])");
  fake.reply("GET", "/services/data/v51.0/limit", 403,
             R"([{"message":"TotalRequests Limit exceeded.","errorCode":"REQUEST_LIMIT_EXCEEDED"}])");
  fake.reply("GET", "/services/data/v51.0/fine", 200, "{}");
  EXPECT_FALSE(client->httpRequest("GET", client->makeURL("refused"), std::nullopt));
  EXPECT_FALSE(client->allowanceSpent());
  EXPECT_TRUE(client->httpRequest("GET", client->makeURL("fine"), std::nullopt));

  auto refused = client->httpRequest("GET", client->makeURL("limit"), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isRequestLimitError(refused.error()));
  EXPECT_TRUE(client->allowanceSpent());
  fake.clearRequests();
  auto later = client->httpRequest("GET", client->makeURL("fine"), std::nullopt);
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().is(ErrRequestLimitExceeded));
  EXPECT_TRUE(isRequestLimitError(later.error()));
  std::vector<RESTRequest> batch(3, RESTRequest{"PATCH", client->makeURL("fine"), std::string("{}")});
  for (const auto& answer : client->httpRequests(std::move(batch))) {
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().is(ErrRequestLimitExceeded));
  }
  EXPECT_FALSE(client->Query("SELECT Id FROM Account"));
  EXPECT_TRUE(fake.requests().empty());
}

// Every request of the session is a read, an upsert by external id or a login: each goes
// again after a transient fault. (Retry-After 0 keeps the test from waiting.)
TEST_F(RestRequestTest, ReadsUpsertsAndTheLoginGoAgainAfterA503) {
  common::http::Retries = 1;
  auto unavailableOnce = [](int status, std::string body, std::string type) {
    auto calls = std::make_shared<int>(0);
    return [=](const httplib::Request&, httplib::Response& res) {
      if ((*calls)++ == 0) {
        res.status = 503;
        res.set_header("Retry-After", "0");
        res.set_content(R"([{"message":"Server temporarily unavailable","errorCode":"SERVER_UNAVAILABLE"}])",
                        "application/json");
        return;
      }
      res.status = status;
      res.set_content(body, type);
    };
  };
  fake.on("POST", "/services/Soap/u/.*",
          unavailableOnce(
              200,
              testing::loginAnswerBody({.serverUrl = fake.url() + "/services/Soap/u/51.0/00Dxx0000001",
                                        .sessionId = testing::kSessionID}),
              "text/xml"));
  auto session = NewClient(fake.url(), "larkbridge", "51.0");
  const auto login = session->LoginPassword("ops@example.com.org", "pw", "token");
  ASSERT_THAT(login, testsupport::IsOk());
  fake.on("PATCH", "/services/data/v51.0/sobjects/.*", unavailableOnce(204, "", "application/json"));
  fake.on("GET", "/services/data/v51.0/query.*",
          unavailableOnce(200, R"({"totalSize":0,"done":true,"records":[]})", "application/json"));
  const auto upserted =
      session->httpRequest("PATCH", session->makeURL("sobjects/Asset_Atera__c/Device_Guid__c/g-1"),
                           std::string(R"({"Name":"PC"})"));
  const auto queried = session->Query("SELECT Id FROM Asset_Atera__c");
  common::http::Retries = 0;
  EXPECT_THAT(upserted, testsupport::IsOk());
  EXPECT_THAT(queried, testsupport::IsOk());
  std::map<std::string, int> sent;
  for (const auto& request : fake.requests()) ++sent[request.method];
  EXPECT_EQ(sent, (std::map<std::string, int>{{"GET", 2}, {"PATCH", 2}, {"POST", 2}}));
}

TEST(ParseSalesforceError, DecodesJsonListSoapFaultOrRawBody) {
  static const struct {
    std::string body, message, errorCode, errorMessage;
  } cases[] = {
      {R"([{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"},{"message":"second","errorCode":"X"}])",
       "[quartzline] Error. http code: 401 Error Message:  Session expired or invalid Error Code: "
       "INVALID_SESSION_ID",
       "INVALID_SESSION_ID", "Session expired or invalid"},
      {R"([{"MESSAGE":"upper","ErrorCode":"C","fields":["a"]}])",
       "[quartzline] Error. http code: 401 Error Message:  upper Error Code: C", "C", "upper"},
      {"[]", "[]", "", ""},
      {"null", "null", "", ""},
      {R"({"message":"an object, not a list"})", R"({"message":"an object, not a list"})", "", ""},
      {R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"><e:Body><e:Fault><faultcode>sf:INVALID_SESSION_ID</faultcode><faultstring>Invalid Session ID</faultstring></e:Fault></e:Body></e:Envelope>)",
       "[quartzline] Error. http code: 401 Error Message:  Invalid Session ID Error Code: "
       "sf:INVALID_SESSION_ID",
       "sf:INVALID_SESSION_ID", "Invalid Session ID"},
      {"<html><body>Bad gateway</body></html>",
       "[quartzline] Error. http code: 401 Error Message:   Error Code: ", "", ""},
      {"Service Unavailable", "Service Unavailable", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    const common::Error error = ParseSalesforceError(401, c.body);
    EXPECT_EQ(error.message(), c.message) << c.body;
    const auto* payload = error.payload<SalesforceError>();
    ASSERT_NE(payload, nullptr) << c.body;
    EXPECT_EQ(payload->Error(), c.message) << c.body;
    EXPECT_EQ(payload->HttpCode, 401) << c.body;
    EXPECT_EQ(payload->ErrorCode, c.errorCode) << c.body;
    EXPECT_EQ(payload->ErrorMessage, c.errorMessage) << c.body;
  }
}

TEST_F(QueryTest, EscapesTheStatementIntoQ) {
  static const struct {
    std::string query, target;
  } cases[] = {
      {"SELECT Id, Name FROM Account WHERE Type = 'Client'",
       "/services/data/v51.0/query?q=SELECT+Id%2C+Name+FROM+Account+WHERE+Type+%3D+%27Client%27"},
      {"a&b#c?d/e+f~g_h.i-j\"k", "/services/data/v51.0/query?q=a%26b%23c%3Fd%2Fe%2Bf~g_h.i-j%22k"},
      {"é", "/services/data/v51.0/query?q=%C3%A9"},
      // A next-page path: exactly "/services/data" and longer ones go as they are.
      {"/services/data", "/services/data"},
      {"/services/data/v51.0/query/01gxx0000004-2000", "/services/data/v51.0/query/01gxx0000004-2000"},
      // 13 characters are a statement.
      {"/services/dat", "/services/data/v51.0/query?q=%2Fservices%2Fdat"},
      {" /services/data", "/services/data/v51.0/query?q=+%2Fservices%2Fdata"},
  };
  auto client = loggedInClient();
  fake.reply("GET", ".*", 200, R"({"totalSize":0,"done":true,"records":[]})");
  for (const auto& c : cases) {
    fake.clearRequests();
    ASSERT_TRUE(client->Query(c.query).has_value()) << c.query;
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u) << c.query;
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, c.target) << c.query;
  }
}

TEST_F(QueryTest, VersionOfTheQueryAddressIsAsStored) {
  auto client = loggedInClient("v51.0");
  fake.reply("GET", ".*", 200, R"({"totalSize":0,"done":true,"records":[]})");
  ASSERT_TRUE(client->Query("SELECT Id FROM Account").has_value());
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].target, "/services/data/vv51.0/query?q=SELECT+Id+FROM+Account");
}

TEST_F(QueryTest, DecodesPagesAndBindsEveryRecordToTheSession) {
  auto client = loggedInClient();
  fake.reply("GET", "/services/data/v51.0/query", 200, R"({
    "totalSize": 3, "done": false, "nextRecordsUrl": "/services/data/v51.0/query/01g-2",
    "records": [
      {"attributes": {"type": "Account", "url": "/services/data/v51.0/sobjects/Account/001A"},
       "Id": "001A", "Name": "Acme", "name": "lower", "NumberOfEmployees": 12, "Active__c": true,
       "Parent": null, "Tags": ["a", 2, {"k": "v"}], "Owner": {"Email": "o@example.com"}},
      {"Id": "001B"}
    ]})");
  fake.reply("GET", "/services/data/v51.0/query/01g-2", 200,
             R"({"totalSize": 3, "done": true, "records": [null, {"Id": "001C"}]})");

  auto first = client->Query("SELECT Id FROM Account");
  ASSERT_THAT(first, testsupport::IsOk());
  EXPECT_EQ(first->TotalSize, 3);
  EXPECT_FALSE(first->Done);
  EXPECT_EQ(first->NextRecordsURL, "/services/data/v51.0/query/01g-2");
  ASSERT_EQ(first->Records.size(), 2u);
  const SObject& acme = first->Records[0];
  EXPECT_EQ(acme.ID(), "001A");
  EXPECT_EQ(acme.StringField("Name"), "Acme");
  EXPECT_EQ(acme.StringField("name"), "lower");
  EXPECT_EQ(acme.Type(), "Account");
  EXPECT_EQ(acme.AttributesField()->URL, "/services/data/v51.0/sobjects/Account/001A");
  ASSERT_NE(acme.InterfaceField("NumberOfEmployees"), nullptr);
  EXPECT_EQ(std::get<double>(*acme.InterfaceField("NumberOfEmployees")), 12.0);
  EXPECT_EQ(std::get<bool>(*acme.InterfaceField("Active__c")), true);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*acme.InterfaceField("Parent")));
  const auto& tags = std::get<List>(*acme.InterfaceField("Tags"));
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(std::get<std::string>(tags[0]), "a");
  EXPECT_EQ(std::get<double>(tags[1]), 2.0);
  EXPECT_EQ(std::get<std::string>(std::get<MappingRef>(tags[2])->at("k")), "v");
  const auto& owner = std::get<MappingRef>(*acme.InterfaceField("Owner"));
  EXPECT_EQ(std::get<std::string>(owner->at("Email")), "o@example.com");

  auto second = client->Query(first->NextRecordsURL);
  ASSERT_THAT(second, testsupport::IsOk());
  EXPECT_TRUE(second->Done);
  EXPECT_EQ(second->NextRecordsURL, "");
  // The null element is no record and is skipped.
  ASSERT_EQ(second->Records.size(), 1u);
  EXPECT_EQ(second->Records[0].ID(), "001C");

  for (const auto* page : {&*first, &*second}) {
    for (const auto& record : page->Records) EXPECT_EQ(record.client(), client.get()) << record.ID();
  }
  EXPECT_TRUE(diag.lines().empty());
}

TEST_F(QueryTest, PagesWithoutRecordsAreEmpty) {
  auto client = loggedInClient();
  for (const std::string body :
       {R"({"totalSize":0,"done":true})", R"({"totalSize":0,"done":true,"records":null})"}) {
    fake.reply("GET", ".*", 200, body);
    auto page = client->Query("SELECT Id FROM Contact");
    ASSERT_TRUE(page.has_value()) << body;
    EXPECT_TRUE(page->Records.empty()) << body;
  }
}

// Answers that are no query page fail with the decoder's error and no line.
TEST_F(QueryTest, RejectsAnswersThatAreNoQueryPage) {
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  const std::string bodies[] = {
      R"({"totalSize":"3","done":true,"records":[]})",
      R"({"totalSize":1,"done":true,"records":[42]})",
      R"({"totalSize":1,"done":true,"records":{"Id":"1"}})",
      R"({"totalSize":1.5,"done":true,"records":[]})",
      R"([{"totalSize":1}])",
      R"({"totalSize":1,"done":true,"records":[{"Deep":)" + deep + "}]}",
      "",
      "<html/>",
  };
  auto client = loggedInClient();
  for (const auto& body : bodies) {
    diag.clear();
    fake.reply("GET", ".*", 200, body);
    auto page = client->Query("SELECT Id FROM Account");
    EXPECT_FALSE(page.has_value()) << body.substr(0, 80);
    if (!page) {
      EXPECT_FALSE(page.error().message().empty()) << body.substr(0, 80);
    }
    EXPECT_TRUE(diag.lines().empty()) << body.substr(0, 80);
  }
}

TEST_F(QueryTest, FailedRequestAddsItsLineAfterTheFailureLines) {
  auto client = loggedInClient();
  fake.reply("GET", ".*", 401,
             R"([{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}])");
  auto page = client->Query("SELECT Id FROM Account");
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().message(),
            "[quartzline] Error. http code: 401 Error Message:  Session expired or invalid Error Code: "
            "INVALID_SESSION_ID");
  // The login again gives the same session, which Salesforce refuses again.
  const std::vector<std::string> expected{
      "[quartzline] session expired or invalid, logging in again", "[quartzline] request failed, 401",
      R"([quartzline] Failed resp.body:  [{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}])",
      "[quartzline] HTTP GET request failed: " + fake.url() +
          "/services/data/v51.0/query?q=SELECT+Id+FROM+Account"};
  EXPECT_EQ(diag.lines(), expected);
  EXPECT_EQ(diag.raw().find(testing::kSessionID), std::string::npos);
}

TEST_F(QueryTest, WithoutLoginAnswersErrAuthenticationAndSendsNothing) {
  auto client = NewClient(fake.url(), "id", "51.0");
  auto page = client->Query("SELECT Id FROM Account");
  ASSERT_FALSE(page.has_value());
  EXPECT_TRUE(page.error().is(ErrAuthentication));
  EXPECT_FALSE(common::Error("authentication failure").is(ErrAuthentication));
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(diag.lines().empty());
}

}  // namespace
}  // namespace quartzline
