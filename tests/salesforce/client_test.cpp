#include "salesforce/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "salesforce/accounts.hpp"
#include "salesforce/fake_salesforce.hpp"
#include "support/matchers.hpp"

namespace {

using salesforce_test::SalesforceTest;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kPassword = "pa55<word>";
constexpr const char* kToken = "tok3nSECRET";

class InitClientTest : public SalesforceTest {};

TEST_F(InitClientTest, LogsInOnTheLoginAddressAndSaysSo) {
  auto loggedIn = salesforce::InitClient("ops@example.com", kPassword, "larkbridge-client", kToken);
  ASSERT_THAT(loggedIn, testsupport::IsOk());

  ASSERT_NE(salesforce::client, nullptr);
  EXPECT_EQ(salesforce::client->sessionID(), salesforce_test::kSessionID);
  EXPECT_EQ(salesforce::client->instanceURL(), fake.url());
  EXPECT_EQ(salesforce::client->apiVersion(), "51.0");
  EXPECT_EQ(salesforce::client->clientID(), "larkbridge-client");

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/services/Soap/u/51.0");
  EXPECT_THAT(requests[0].body, HasSubstr("larkbridge-client"));
  EXPECT_THAT(requests[0].body, HasSubstr(kToken));

  const std::string log = this->log();
  EXPECT_THAT(log, StartsWith("[INFO] "));
  EXPECT_THAT(log, ::testing::EndsWith(" Connexion à salesforce terminée avec succès.\n"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(InitClientTest, FailedLoginIsWrappedAndNotLoggedAtInfo) {
  static const struct {
    const char* name;
    int status;
    const char* body;
    const char* causeStart;
  } cases[] = {
      {"SOAP fault", 500,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
       "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body><soapenv:Fault>"
       "<faultcode>sf:INVALID_LOGIN</faultcode><faultstring>INVALID_LOGIN: Invalid username, password, "
       "security token; or user locked out.</faultstring></soapenv:Fault></soapenv:Body></soapenv:Envelope>",
       "[quartzline] Error. http code: 500 Error Message:  INVALID_LOGIN: Invalid username, password, "
       "security token; or user locked out. Error Code: sf:INVALID_LOGIN"},
      {"not an envelope", 200, "<html><body>maintenance</body></html>",
       "error occurred parsing login response: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reply("POST", "/services/Soap/u/51.0", c.status, c.body, "text/xml");

    auto loggedIn = salesforce::InitClient("ops@example.com", kPassword, "larkbridge-client", kToken);

    ASSERT_FALSE(loggedIn);
    EXPECT_THAT(loggedIn.error().message(),
                StartsWith(std::string("connexion impossible à salesforce :\n") + c.causeStart));
    EXPECT_THAT(loggedIn.error().message(), Not(HasSubstr(kToken)));
    EXPECT_THAT(loggedIn.error().message(), Not(HasSubstr(kPassword)));
    // The session is kept, but it never logged in.
    ASSERT_NE(salesforce::client, nullptr);
    EXPECT_EQ(salesforce::client->sessionID(), "");
  }
  EXPECT_EQ(log(), "");
}

TEST_F(InitClientTest, UnreachableLoginAddressFails) {
  std::string closedAddress;
  {
    fakes::FakeServer gone;
    closedAddress = gone.url();
  }
  salesforce::LoginURL = closedAddress;

  auto loggedIn = salesforce::InitClient("ops@example.com", kPassword, "larkbridge-client", kToken);

  ASSERT_FALSE(loggedIn);
  const std::string prefix = "connexion impossible à salesforce :\n";
  EXPECT_THAT(loggedIn.error().message(), StartsWith(prefix));
  EXPECT_GT(loggedIn.error().message().size(), prefix.size());
  EXPECT_EQ(log(), "");
}

constexpr const char* kClientSecret = "client&secret=9f";
constexpr const char* kAccessToken = "00Dfake!AQ-access-token-3e7b";

TEST_F(InitClientTest, ClientCredentialsSessionServesTheQueries) {
  fake.reply("POST", "/services/oauth2/token", 200,
             R"({"access_token":")" + std::string(kAccessToken) + R"(","instance_url":")" + fake.url() +
                 R"(","token_type":"Bearer","issued_at":"1700000000000","id":"x","signature":"y"})");
  fake.reply("GET", salesforce_test::kQueryPath, 200, R"({"totalSize":0,"done":true,"records":[]})");

  auto loggedIn = salesforce::InitClientCredentials("larkbridge-client", kClientSecret);
  ASSERT_THAT(loggedIn, testsupport::IsOk());
  ASSERT_NE(salesforce::client, nullptr);
  EXPECT_EQ(salesforce::client->sessionID(), kAccessToken);
  EXPECT_EQ(salesforce::client->instanceURL(), fake.url());
  EXPECT_EQ(salesforce::client->clientID(), "larkbridge-client");
  EXPECT_THAT(log(), ::testing::EndsWith(" Connexion à salesforce terminée avec succès.\n"));

  auto accounts = salesforce::GetAccounts();
  ASSERT_THAT(accounts, testsupport::IsOk());
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/services/oauth2/token");
  EXPECT_THAT(requests[0].body, HasSubstr("client_id=larkbridge-client&client_secret=client%26secret%3D9f"));
  EXPECT_EQ(requests[1].path, salesforce_test::kQueryPath);
  EXPECT_EQ(requests[1].header("Authorization"), std::string("Bearer ") + kAccessToken);
  EXPECT_THAT(log() + diagnostics(), Not(HasSubstr(kAccessToken)));
}

TEST_F(InitClientTest, FailedClientCredentialsLoginIsWrapped) {
  fake.reply("POST", "/services/oauth2/token", 400,
             R"({"error":"invalid_client","error_description":"invalid client credentials"})");

  auto loggedIn = salesforce::InitClientCredentials("larkbridge-client", kClientSecret);

  ASSERT_FALSE(loggedIn);
  EXPECT_EQ(
      loggedIn.error().message(),
      "connexion impossible à salesforce :\noauth token request failed: 400 invalid_client: invalid client "
      "credentials");
  ASSERT_NE(salesforce::client, nullptr);
  EXPECT_EQ(salesforce::client->sessionID(), "");
  EXPECT_EQ(log(), "");
  EXPECT_THAT(diagnostics(), HasSubstr("[quartzline] request failed, 400\n"));
  EXPECT_THAT(diagnostics() + loggedIn.error().message(), Not(HasSubstr(kClientSecret)));
}

}  // namespace
