#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quartzline/error_helpers.hpp"
#include "quartzline/force.hpp"
#include "quartzline/salesforce_fixture.hpp"
#include "support/matchers.hpp"

namespace quartzline {
namespace {

using OAuthLoginTest = testing::SalesforceTest;

constexpr const char* kTokenPath = "/services/oauth2/token";
constexpr const char* kClientID = "3MVG9 client+id";
// Every character that form encoding must change: & = + blank % and UTF-8.
const std::string kSecret = "s&e=c+r t%\xC3\xA9";
const std::string kSecretInForm = "s%26e%3Dc%2Br+t%25%C3%A9";
constexpr const char* kAccessToken = "00Dxx!AQ-ACCESS-TOKEN-7c1e";

// A token answer as Salesforce writes it, naming `instance` as the instance address.
std::string tokenAnswer(const std::string& instance, const std::string& accessToken = kAccessToken) {
  return R"({"access_token":")" + accessToken + R"(","signature":"c2lnbmF0dXJl","instance_url":")" +
         instance +
         R"(","id":"https://login.salesforce.com/id/00Dxx/005xx","token_type":"Bearer","issued_at":"1700000000000"})";
}

// Neither the secret (as given or as sent in the form) nor the access token in any text shown.
void expectNoSecretIn(const std::string& text, const std::string& what) {
  for (const std::string& secret : {kSecret, kSecretInForm, std::string(kAccessToken)}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << what << " shows " << secret << ": " << text;
  }
}

TEST_F(OAuthLoginTest, PostsTheFormEncodedCredentialsToTheTokenEndpoint) {
  fake.reply("POST", kTokenPath, 200, tokenAnswer(fake.url()));
  auto client = NewClient(fake.url() + "/", kClientID, "51.0");
  ASSERT_TRUE(client->LoginClientCredentials(kClientID, kSecret).has_value());

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, kTokenPath);
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(request.hasHeader("Authorization"));
  EXPECT_FALSE(request.hasHeader("SOAPAction"));
  EXPECT_EQ(request.body,
            "grant_type=client_credentials&client_id=3MVG9+client%2Bid&client_secret=" + kSecretInForm);
}

// The token and the instance address are what the following REST requests use.
TEST_F(OAuthLoginTest, TheAccessTokenAndInstanceAddressServeTheQueries) {
  fake.reply("POST", kTokenPath, 200, tokenAnswer(fake.url() + "/services/ignored?x=1"));
  fake.reply("GET", "/services/data/v51.0/query", 200, R"({"totalSize":0,"done":true,"records":[]})");
  auto client = NewClient(fake.url(), kClientID, "51.0");
  ASSERT_TRUE(client->LoginClientCredentials(kClientID, kSecret).has_value());
  EXPECT_EQ(client->sessionID(), kAccessToken);
  EXPECT_EQ(client->instanceURL(), fake.url());
  EXPECT_TRUE(client->user().id.empty());
  EXPECT_TRUE(client->user().name.empty());
  fake.clearRequests();

  auto page = client->Query("SELECT Id FROM Account");
  ASSERT_THAT(page, testsupport::IsOk());
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/services/data/v51.0/query");
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kAccessToken);
  EXPECT_TRUE(diag.lines().empty());
}

// A later client-credentials login replaces the whole session of an earlier password login.
TEST_F(OAuthLoginTest, ReplacesAnEarlierPasswordSession) {
  auto client = loggedInClient();
  ASSERT_FALSE(client->user().id.empty());
  fake.reply("POST", kTokenPath, 200, tokenAnswer("https://acme.my.salesforce.com"));
  ASSERT_TRUE(client->LoginClientCredentials(kClientID, kSecret).has_value());
  EXPECT_EQ(client->sessionID(), kAccessToken);
  EXPECT_EQ(client->instanceURL(), "https://acme.my.salesforce.com");
  EXPECT_TRUE(client->user().id.empty());
  EXPECT_TRUE(client->user().email.empty());
}

// Failure statuses: the two lines as for the SOAP login, an error with the status and the
// OAuth error, and never the secret or a token, even from an endpoint that echoes them.
TEST_F(OAuthLoginTest, FailureStatusesKeepTheSessionAndHideSecrets) {
  static const struct {
    const char* name;
    int status;
    std::string body;
    std::string error;
    std::string shownBody;  // as the "Failed resp.body: " line shows it
    std::string errorCode, errorMessage;
  } cases[] = {
      {"invalid client", 400,
       R"({"error":"invalid_client","error_description":"invalid client credentials"})",
       "oauth token request failed: 400 invalid_client: invalid client credentials",
       R"({"error":"invalid_client","error_description":"invalid client credentials"})", "invalid_client",
       "invalid client credentials"},
      {"error without description", 400, R"({"error":"unsupported_grant_type"})",
       "oauth token request failed: 400 unsupported_grant_type", R"({"error":"unsupported_grant_type"})",
       "unsupported_grant_type", ""},
      {"not JSON", 503, "<html><body>Service Unavailable</body></html>",
       "oauth token request failed: 503 <html><body>Service Unavailable</body></html>",
       "<html><body>Service Unavailable</body></html>", "", ""},
      {"REST error list", 401, R"([{"message":"Session expired","errorCode":"INVALID_SESSION_ID"}])",
       R"(oauth token request failed: 401 [{"message":"Session expired","errorCode":"INVALID_SESSION_ID"}])",
       R"([{"message":"Session expired","errorCode":"INVALID_SESSION_ID"}])", "", ""},
      {"empty body", 500, "", "oauth token request failed: 500", "", "", ""},
      {"secret echoed in the description", 400,
       R"({"error":"invalid_client","error_description":"no client with secret @secret"})",
       "oauth token request failed: 400 invalid_client: no client with secret [redacted]",
       R"({"error":"invalid_client","error_description":"no client with secret [redacted]"})",
       "invalid_client", "no client with secret [redacted]"},
      {"the form echoed", 400, "bad request: grant_type=client_credentials&client_secret=@form",
       "oauth token request failed: 400 bad request: grant_type=client_credentials&client_secret=[redacted]",
       "bad request: grant_type=client_credentials&client_secret=[redacted]", "", ""},
      {"a token answer with another success status", 201, "@answer",
       "oauth token request failed: 201 " + tokenAnswer("https://na1.example.com", "[redacted]"),
       tokenAnswer("https://na1.example.com", "[redacted]"), "", ""},
      {"a nested token written with escapes", 400,
       R"({"error":"server_error","detail":{"Access_Token":"00Dxx!AQ\u002dACCESS\u002dTOKEN\u002d7c1e"}})",
       "oauth token request failed: 400 server_error", "[redacted]", "server_error", ""},
  };
  auto expand = [](std::string text) {
    const std::vector<std::pair<std::string, std::string>> values{
        {"@secret", kSecret}, {"@form", kSecretInForm}, {"@answer", tokenAnswer("https://na1.example.com")}};
    for (const auto& [name, value] : values) {
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
      }
    }
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diag.clear();
    fake.reply("POST", kTokenPath, c.status, expand(c.body));
    auto client = NewClient(fake.url(), kClientID, "51.0");
    auto status = client->LoginClientCredentials(kClientID, kSecret);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), c.error);
    const auto* payload = status.error().payload<SalesforceError>();
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->HttpCode, c.status);
    EXPECT_EQ(payload->Message, c.error);
    EXPECT_EQ(payload->ErrorCode, c.errorCode);
    EXPECT_EQ(payload->ErrorMessage, c.errorMessage);
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{"[quartzline] request failed, " + std::to_string(c.status),
                                        "[quartzline] Failed resp.body:  " + c.shownBody}));
    EXPECT_TRUE(client->sessionID().empty());
    EXPECT_TRUE(client->instanceURL().empty());
    expectNoSecretIn(diag.raw(), "the diagnostic lines");
    expectNoSecretIn(status.error().message(), "the error");
  }
}

// A 200 answer that gives no usable session is a failed login, not an empty session: the
// client stays logged out (queries answer ErrAuthentication without a request) or keeps
// the session it had.
TEST_F(OAuthLoginTest, AnAnswerWithoutTokenOrInstanceIsAFailedLogin) {
  static const struct {
    const char* name;
    std::string body;
    std::string error;  // the whole text, or its start when it ends with ": "
  } cases[] = {
      {"no access_token", R"({"instance_url":"https://na1.example.com","token_type":"Bearer"})",
       "oauth token response holds no access_token"},
      {"empty access_token", R"({"access_token":"","instance_url":"https://na1.example.com"})",
       "oauth token response holds no access_token"},
      {"null access_token", R"({"access_token":null,"instance_url":"https://na1.example.com"})",
       "oauth token response holds no access_token"},
      {"no instance_url", R"({"access_token":"00Dxx!AQ-ACCESS-TOKEN-7c1e","token_type":"Bearer"})",
       "oauth token response holds no instance_url"},
      {"empty instance_url", R"({"access_token":"00Dxx!AQ-ACCESS-TOKEN-7c1e","instance_url":""})",
       "oauth token response holds no instance_url"},
      {"not JSON", "<html>login</html>", "error occurred parsing token response: "},
      {"a number for the token", R"({"access_token":7,"instance_url":"https://na1.example.com"})",
       "error occurred parsing token response: "},
      {"empty", "", "error occurred parsing token response: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diag.clear();
    fake.reply("POST", kTokenPath, 200, c.body);
    auto fresh = NewClient(fake.url(), kClientID, "51.0");
    auto status = fresh->LoginClientCredentials(kClientID, kSecret);
    ASSERT_FALSE(status.has_value());
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(status.error().message().starts_with(c.error)) << status.error().message();
      EXPECT_GT(status.error().message().size(), c.error.size()) << "the decoder's cause is missing";
    } else {
      EXPECT_EQ(status.error().message(), c.error);
    }
    expectNoSecretIn(status.error().message(), "the error");
    EXPECT_TRUE(diag.lines().empty());
    EXPECT_TRUE(fresh->sessionID().empty());
    EXPECT_TRUE(fresh->instanceURL().empty());

    fake.clearRequests();
    auto page = fresh->Query("SELECT Id FROM Account");
    ASSERT_FALSE(page.has_value());
    EXPECT_TRUE(page.error().is(ErrAuthentication));
    EXPECT_TRUE(fake.requests().empty());
  }

  fake.reply("POST", kTokenPath, 200, tokenAnswer("https://first.example.com", "FIRST-TOKEN"));
  auto client = NewClient(fake.url(), kClientID, "51.0");
  ASSERT_TRUE(client->LoginClientCredentials(kClientID, kSecret).has_value());
  fake.reply("POST", kTokenPath, 200, R"({"access_token":"","instance_url":"https://second.example.com"})");
  EXPECT_FALSE(client->LoginClientCredentials(kClientID, kSecret).has_value());
  EXPECT_EQ(client->sessionID(), "FIRST-TOKEN");
  EXPECT_EQ(client->instanceURL(), "https://first.example.com");
}

TEST_F(OAuthLoginTest, AnUnreachableTokenEndpointWritesTheSubmittingLine) {
  const std::string closedPort = [] {
    fakes::FakeServer probe;
    return probe.url();
  }();
  auto client = NewClient(closedPort, kClientID, "51.0");
  auto status = client->LoginClientCredentials(kClientID, kSecret);
  ASSERT_FALSE(status.has_value());
  const auto lines = diag.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[quartzline] error occurred submitting request, " + status.error().message());
  expectNoSecretIn(diag.raw(), "the diagnostic line");
  expectNoSecretIn(status.error().message(), "the error");
  EXPECT_TRUE(client->sessionID().empty());
}

}  // namespace
}  // namespace quartzline
