// The JWT bearer login on the wire: the form, the signed assertion and its claims, the
// default audience, the key file's forms, a refusal, and the renewal with a new assertion.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "common/base64url.hpp"
#include "fakes/rsa_keys.hpp"
#include "quartzline/error_helpers.hpp"
#include "quartzline/force.hpp"
#include "quartzline/jwt_assertion.hpp"
#include "quartzline/private_key.hpp"
#include "quartzline/salesforce_fixture.hpp"
#include "sandbox/jwt_bearer.hpp"

namespace quartzline {
namespace {

constexpr const char* kTokenPath = "/services/oauth2/token";
constexpr const char* kFormStart = "grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=";

const fakes::RsaKeyPair& keyPair() {
  static const fakes::RsaKeyPair pair = fakes::makeRsaKeyPair();
  return pair;
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class JwtLoginTest : public testing::SalesforceTest {
 protected:
  JwtBearer claims() const {
    auto key = RsaPrivateKey::fromPEM(keyPair().privateKeyPEM);
    EXPECT_TRUE(key.has_value());
    return {"3MVG9-consumer-key", "run-as@example.com", "https://login.salesforce.com",
            key.value_or(nullptr)};
  }
  void answerTokens() {
    fake.on("POST", kTokenPath, [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"access_token":"00Dxx!TOKEN-)" + std::to_string(++issued_) +
                          R"(","instance_url":")" + fake.url() + R"(","token_type":"Bearer"})",
                      "application/json");
    });
  }
  int issued_ = 0;
};

// The assertion of a posted form: its header and claims decoded, and whether the key's
// certificate verifies it as the sandbox's token endpoint does.
struct PostedAssertion {
  nlohmann::json header, claims;
  bool verified = false;
};
PostedAssertion posted(const std::string& form) {
  EXPECT_TRUE(form.starts_with(kFormStart)) << form;
  const std::string assertion = form.substr(std::string(kFormStart).size());
  const std::size_t first = assertion.find('.');
  const std::size_t second = assertion.find('.', first + 1);
  PostedAssertion out;
  out.header = nlohmann::json::parse(common::fromBase64url(assertion.substr(0, first)).value_or("null"));
  out.claims = nlohmann::json::parse(
      common::fromBase64url(assertion.substr(first + 1, second - first - 1)).value_or("null"));
  const auto check = sandbox::JwtBearerCheck::fromCertificatePEM(keyPair().certificatePEM);
  EXPECT_TRUE(check.has_value());
  out.verified =
      check && !(*check)->refusal(
                   assertion, {"3MVG9-consumer-key", "run-as@example.com", "https://login.salesforce.com"},
                   std::chrono::system_clock::now());
  return out;
}

TEST_F(JwtLoginTest, PostsAnRS256AssertionOfTheClaimsThatTheCertificateVerifies) {
  answerTokens();
  auto client = NewClient(fake.url(), "3MVG9-consumer-key", "51.0");
  const std::int64_t before = nowSeconds();
  ASSERT_TRUE(client->LogIn(jwtBearerLogin(claims())).has_value());
  const std::int64_t after = nowSeconds();

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, kTokenPath);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(requests[0].hasHeader("Authorization"));
  const PostedAssertion assertion = posted(requests[0].body);
  EXPECT_EQ(assertion.header, nlohmann::json({{"alg", "RS256"}}));
  EXPECT_EQ(assertion.claims["iss"], "3MVG9-consumer-key");
  EXPECT_EQ(assertion.claims["sub"], "run-as@example.com");
  EXPECT_EQ(assertion.claims["aud"], "https://login.salesforce.com");
  // Three minutes from the moment it was made.
  const std::int64_t exp = assertion.claims["exp"].get<std::int64_t>();
  EXPECT_GE(exp, before + 180);
  EXPECT_LE(exp, after + 180);
  EXPECT_TRUE(assertion.verified);
  EXPECT_EQ(client->sessionID(), "00Dxx!TOKEN-1");
  EXPECT_EQ(client->instanceURL(), fake.url());
  EXPECT_TRUE(client->user().id.empty());
}

// Renewed after INVALID_SESSION_ID with a new token request, its assertion as valid.
TEST_F(JwtLoginTest, RenewsWithTheSameLogin) {
  answerTokens();
  fake.on("GET", "/services/data/v51.0/query", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer 00Dxx!TOKEN-2") {
      res.status = 401;
      res.set_content(R"([{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}])",
                      "application/json");
      return;
    }
    res.set_content(R"({"totalSize":0,"done":true,"records":[]})", "application/json");
  });
  auto client = NewClient(fake.url(), "3MVG9-consumer-key", "51.0");
  ASSERT_TRUE(client->LogIn(jwtBearerLogin(claims())).has_value());
  fake.clearRequests();

  ASSERT_TRUE(client->Query("SELECT Id FROM Account").has_value());
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);  // the refused query, the new login, the query again
  EXPECT_EQ(requests[1].target, kTokenPath);
  EXPECT_TRUE(posted(requests[1].body).verified);
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer 00Dxx!TOKEN-2");
}

// A refusal is the token endpoint's error, read as for client credentials; an endpoint that
// echoes the form never shows the assertion.
TEST_F(JwtLoginTest, ARefusalGivesSalesforcesErrorWithoutTheAssertion) {
  fake.on("POST", kTokenPath, [](const httplib::Request& req, httplib::Response& res) {
    res.status = 400;
    res.set_content(
        R"({"error":"invalid_grant","error_description":"audience is invalid","form":")" + req.body + "\"}",
        "application/json");
  });
  auto client = NewClient(fake.url(), "3MVG9-consumer-key", "51.0");
  const auto login = client->LogIn(jwtBearerLogin(claims()));
  ASSERT_FALSE(login.has_value());
  EXPECT_EQ(login.error().message(), "oauth token request failed: 400 invalid_grant: audience is invalid");
  const auto* refusal = login.error().payload<SalesforceError>();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->ErrorCode, "invalid_grant");
  EXPECT_EQ(refusal->ErrorMessage, "audience is invalid");
  const std::string form = fake.requests().at(0).body;
  const std::string assertion = form.substr(std::string(kFormStart).size());
  for (const std::string& line : diag.lines()) EXPECT_EQ(line.find(assertion), std::string::npos) << line;
  EXPECT_NE(diag.raw().find("[redacted]"), std::string::npos) << diag.raw();
  EXPECT_TRUE(client->sessionID().empty());
}

TEST(JwtAudience, TestForSandboxOrgsElseLogin) {
  static const struct {
    const char* loginURL;
    const char* audience;
  } cases[] = {
      {"https://login.salesforce.com", "https://login.salesforce.com"},
      {"https://test.salesforce.com", "https://test.salesforce.com"},
      {"https://TEST.Salesforce.com:443/", "https://test.salesforce.com"},
      {"https://acme--uat.sandbox.my.salesforce.com", "https://test.salesforce.com"},
      {"https://acme.my.salesforce.com", "https://login.salesforce.com"},
      {"https://sandbox.my.salesforce.com.evil.example", "https://login.salesforce.com"},
      {"http://127.0.0.1:8080", "https://login.salesforce.com"},
      {"not an address", "https://login.salesforce.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(jwtAudience(c.loginURL), c.audience) << c.loginURL;
}

TEST(RsaPrivateKey, TakesAnRSAKeyOnlyAndNeverQuotesTheText) {
  const std::string rsa = keyPair().privateKeyPEM;
  static const std::string kGarbage =
      "-----BEGIN PRIVATE KEY-----\nc2VjcmV0LWtleS1ieXRlcw==\n-----END PRIVATE KEY-----\n";
  const struct {
    const char* name;
    std::string pem;
    std::string error;  // empty: taken
  } cases[] = {
      {"PKCS #8 RSA", rsa, ""},
      {"with text around it", "a note\n" + rsa + "\n", ""},
      {"an EC key", fakes::makeEcPrivateKeyPEM(), "not an RSA key"},
      {"a certificate", keyPair().certificatePEM, "no RSA private key in PEM form"},
      {"a broken key", kGarbage, "no RSA private key in PEM form"},
      {"half a key", rsa.substr(0, rsa.size() / 2), "no RSA private key in PEM form"},
      {"empty", "", "no RSA private key in PEM form"},
  };
  for (const auto& c : cases) {
    const auto key = RsaPrivateKey::fromPEM(c.pem);
    if (c.error.empty()) {
      EXPECT_TRUE(key.has_value()) << c.name;
    } else {
      ASSERT_FALSE(key.has_value()) << c.name;
      EXPECT_EQ(key.error().message(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace quartzline
