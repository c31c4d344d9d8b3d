// A session that Salesforce ends during a run: one new login, the same way, and the request
// again; never a second one. And the API usage that Salesforce reports on its answers.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quartzline/error_helpers.hpp"
#include "quartzline/force.hpp"
#include "quartzline/salesforce_fixture.hpp"
#include "support/matchers.hpp"

namespace quartzline {
namespace {

constexpr const char* kExpired =
    R"([{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}])";
constexpr const char* kEmptyPage = R"({"totalSize":0,"done":true,"records":[]})";

// A Salesforce that issues SESSION-1, SESSION-2, ... and takes only the sessions it has not
// ended on its REST endpoints.
class SessionRenewal : public testing::SalesforceTest {
 protected:
  void SetUp() override {
    const auto issue = [this](std::string_view prefix) {
      std::lock_guard lock(mutex_);
      ++logins_;
      const std::string session = std::string(prefix) + std::to_string(logins_);
      if (acceptNew_) valid_.push_back(session);
      return session;
    };
    fake.on("POST", "/services/Soap/u/51.0", [this, issue](const httplib::Request&, httplib::Response& res) {
      res.set_content(testing::loginAnswerBody({.serverUrl = fake.url() + "/services/Soap/u/51.0/00Dxx",
                                                .sessionId = issue("SESSION-")}),
                      "text/xml");
    });
    fake.on("POST", "/services/oauth2/token", [this, issue](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          R"({"access_token":")" + issue("TOKEN-") + R"(","instance_url":")" + fake.url() + R"("})",
          "application/json");
    });
    const auto rest = [this](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Sforce-Limit-Info", "api-usage=" + std::to_string(++calls_) + "/15000");
      if (!accepts(req.get_header_value("Authorization"))) {
        res.status = status_;
        res.set_content(expiredBody_, "application/json");
        return;
      }
      if (req.method == "GET")
        res.set_content(kEmptyPage, "application/json");
      else
        res.status = 204;
    };
    fake.on("GET", "/services/data/.*", rest);
    fake.on("PATCH", "/services/data/.*", rest);
  }

  bool accepts(const std::string& authorization) {
    std::lock_guard lock(mutex_);
    for (const std::string& session : valid_) {
      if (authorization == "Bearer " + session) return true;
    }
    return false;
  }
  // Ends every session issued so far; `acceptNew` decides whether the next ones work.
  void expireAll(bool acceptNew = true) {
    std::lock_guard lock(mutex_);
    valid_.clear();
    acceptNew_ = acceptNew;
  }
  int logins() {
    std::lock_guard lock(mutex_);
    return logins_;
  }
  std::vector<std::string> sent(const std::string& method) const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      if (r.method == method) out.push_back(r.method == "POST" ? r.body : r.header("Authorization"));
    }
    return out;
  }

  std::unique_ptr<Client> passwordSession() {
    auto session = NewClient(fake.url(), "larkbridge", "51.0");
    EXPECT_TRUE(session->LoginPassword("ops@example.com.org", "pw", "token"));
    return session;
  }

  std::mutex mutex_;
  int logins_ = 0;
  bool acceptNew_ = true;
  std::vector<std::string> valid_;
  std::atomic<int> calls_{0};
  int status_ = 401;
  std::string expiredBody_ = kExpired;
};

TEST_F(SessionRenewal, AnExpiredSessionLogsInAgainTheSameWayAndRepeatsTheRequest) {
  auto session = passwordSession();
  expireAll();
  fake.clearRequests();
  diag.clear();

  auto page = session->Query("SELECT Id FROM Account");
  ASSERT_THAT(page, testsupport::IsOk());
  EXPECT_EQ(session->sessionID(), "SESSION-2");
  EXPECT_EQ(sent("GET"), (std::vector<std::string>{"Bearer SESSION-1", "Bearer SESSION-2"}));
  // The same envelope as the first login: same user, same way.
  const auto logins = sent("POST");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_NE(logins[0].find("<n1:password>pwtoken</n1:password>"), std::string::npos);
  // The recovered 401 is no failure: one line says what happened, no failure lines.
  EXPECT_EQ(diag.lines(),
            (std::vector<std::string>{"[quartzline] session expired or invalid, logging in again"}));
}

TEST_F(SessionRenewal, ASecond401IsAnErrorAndNoRunLogsInTwice) {
  auto session = passwordSession();
  expireAll(/*acceptNew=*/false);
  fake.clearRequests();

  auto first = session->Query("SELECT Id FROM Account");
  ASSERT_FALSE(first.has_value());
  const auto* error = first.error().payload<SalesforceError>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->HttpCode, 401);
  EXPECT_EQ(error->ErrorCode, "INVALID_SESSION_ID");
  EXPECT_EQ(logins(), 2);
  EXPECT_EQ(sent("GET").size(), 2u);

  // The one renewal is spent: later expired answers are errors at once.
  expireAll();
  fake.clearRequests();
  EXPECT_FALSE(session->Query("SELECT Id FROM Account").has_value());
  EXPECT_FALSE(
      session->httpRequest("PATCH", session->makeURL("sobjects/X/Y/1"), std::string("{}")).has_value());
  EXPECT_EQ(logins(), 2);
  EXPECT_TRUE(sent("POST").empty());
  EXPECT_EQ(sent("GET").size(), 1u);
}

TEST_F(SessionRenewal, OnlyA401InvalidSessionIdRenews) {
  static const struct {
    int status;
    const char* body;
    bool renews;
  } cases[] = {
      {401, kExpired, true},
      {401, R"([{"message":"Bad header","errorCode":"INVALID_AUTH_HEADER"}])", false},
      {403, R"([{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}])", false},
      {401, "Session expired", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto session = passwordSession();
    const int before = logins();
    status_ = c.status;
    expiredBody_ = c.body;
    expireAll();
    EXPECT_EQ(session->Query("SELECT Id FROM Account").has_value(), c.renews);
    EXPECT_EQ(logins() - before, c.renews ? 1 : 0);
  }
}

TEST_F(SessionRenewal, TheClientCredentialsLoginRenewsWithTheTokenEndpoint) {
  auto session = NewClient(fake.url(), "client-id", "51.0");
  ASSERT_TRUE(session->LoginClientCredentials("client-id", "client-secret"));
  const std::string form = sent("POST").at(0);
  expireAll();
  fake.clearRequests();

  ASSERT_TRUE(session->Query("SELECT Id FROM Account").has_value());
  EXPECT_EQ(session->sessionID(), "TOKEN-2");
  EXPECT_EQ(sent("POST"), std::vector<std::string>{form});
  EXPECT_EQ(fake.requests()[1].target, "/services/oauth2/token");
}

TEST_F(SessionRenewal, RequestsRejectedTogetherShareTheOneNewLogin) {
  auto session = passwordSession();
  expireAll();
  fake.clearRequests();

  // A batch of five upserts, as the asset pass sends them.
  std::vector<RESTRequest> batch;
  for (int i = 0; i < 5; ++i)
    batch.push_back({"PATCH", session->makeURL("sobjects/A/B/" + std::to_string(i)), "{}"});
  for (const auto& answer : session->httpRequests(std::move(batch))) EXPECT_TRUE(answer.has_value());
  EXPECT_EQ(logins(), 2);
  EXPECT_EQ(sent("PATCH").size(), 10u);
}

TEST_F(SessionRenewal, ThreadsRejectedTogetherLogInOnceAndAllGoOn) {
  auto session = passwordSession();
  expireAll();
  std::vector<std::thread> threads;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (session->Query("SELECT Id FROM Account")) ++succeeded;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(succeeded.load(), 4);
  EXPECT_EQ(logins(), 2);
}

TEST_F(SessionRenewal, AFailedNewLoginGivesThe401) {
  auto session = passwordSession();
  expireAll();
  fake.reply("POST", "/services/Soap/u/51.0", 500, "<html>maintenance</html>", "text/html");
  diag.clear();
  auto page = session->Query("SELECT Id FROM Account");
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().payload<SalesforceError>()->ErrorCode, "INVALID_SESSION_ID");
  const auto lines = diag.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[quartzline] session expired or invalid, logging in again");
  EXPECT_EQ(session->sessionID(), "SESSION-1");
}

TEST_F(SessionRenewal, KeepsTheLastAPIUsageReported) {
  auto session = passwordSession();
  EXPECT_FALSE(session->apiUsage().has_value());
  ASSERT_TRUE(session->Query("SELECT Id FROM Account"));
  ASSERT_TRUE(session->Query("SELECT Id FROM Account"));
  EXPECT_EQ(session->apiUsage(), (APIUsage{2, 15000}));
  // A refused request reports it too.
  expireAll(false);
  EXPECT_FALSE(session->Query("SELECT Id FROM Account"));
  EXPECT_EQ(session->apiUsage(), (APIUsage{4, 15000}));
}

TEST(ParseAPIUsage, TheApiUsageItemOnly) {
  static const struct {
    const char* value;
    std::optional<APIUsage> usage;
  } cases[] = {
      {"api-usage=18/15000", APIUsage{18, 15000}},
      {"  api-usage=0/5000 ", APIUsage{0, 5000}},
      {"per-app-api-usage=17/250(appName=sample-connected-app), api-usage=19/15000", APIUsage{19, 15000}},
      {"api-usage=20/15000,per-app-api-usage=1/2(appName=x)", APIUsage{20, 15000}},
      {"per-app-api-usage=17/250(appName=sample-connected-app)", std::nullopt},
      {"api-usage=18", std::nullopt},
      {"api-usage=a/b", std::nullopt},
      {"api-usage=-1/5", std::nullopt},
      {"api-usage=1/5/6", std::nullopt},
      {"api-usage =1/5", std::nullopt},
      {"", std::nullopt},
      // Salesforce's own form: items separated by ";", blanks around them, unknown ones ignored.
      {"api-usage=25/5000; per-app-api-usage=17/250(appName=larkbridge)", APIUsage{25, 5000}},
      {"per-app-api-usage=17/250(appName=larkbridge); api-usage=26/5000", APIUsage{26, 5000}},
      {"per-app-api-usage=17/250(appName=a) ;api-usage=27/5000 ;", APIUsage{27, 5000}},
      {"other=1; api-usage=28/5000, per-app-api-usage=1/2(appName=x)", APIUsage{28, 5000}},
      {"api-usage=29/5000;", APIUsage{29, 5000}},
      {"per-app-api-usage=17/250(appName=larkbridge);", std::nullopt},
      // No allowance to measure the calls against.
      {"api-usage=5/0", std::nullopt},
      {"api-usage=5/0; per-app-api-usage=17/250(appName=larkbridge)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseAPIUsage(c.value), c.usage) << c.value;
}

}  // namespace
}  // namespace quartzline
