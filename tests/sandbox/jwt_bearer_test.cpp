// The sandbox's check of a JWT bearer assertion: each way an assertion can be wrong, in the
// order Salesforce's answers tell them apart.
#include "sandbox/jwt_bearer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/base64url.hpp"
#include "fakes/rsa_keys.hpp"
#include "quartzline/jwt_assertion.hpp"

namespace {

using sandbox::OAuthRefusal;

TEST(JwtBearerCheck, RefusesEachWrongAssertionWithSalesforcesText) {
  const fakes::RsaKeyPair app = fakes::makeRsaKeyPair();
  const fakes::RsaKeyPair other = fakes::makeRsaKeyPair();
  const auto check = sandbox::JwtBearerCheck::fromCertificatePEM(app.certificatePEM);
  ASSERT_TRUE(check.has_value()) << check.error();
  const sandbox::JwtExpectations expected{"client-id", "user@example.com", "https://login.salesforce.com"};
  const auto appKey = quartzline::RsaPrivateKey::fromPEM(app.privateKeyPEM).value();
  const auto otherKey = quartzline::RsaPrivateKey::fromPEM(other.privateKeyPEM).value();
  const auto now = std::chrono::system_clock::now();
  const std::int64_t t = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const quartzline::JwtBearer good{"client-id", "user@example.com", "https://login.salesforce.com", appKey};
  const auto signedBy = [](quartzline::JwtBearer claims, std::int64_t exp) {
    return quartzline::jwtAssertion(claims, exp).value();
  };
  const auto with = [&](auto change) {
    quartzline::JwtBearer claims = good;
    change(claims);
    return claims;
  };
  const std::string valid = signedBy(good, t + 180);
  const std::string unsignedHeader = common::base64url(R"({"alg":"none"})");
  const OAuthRefusal invalid{"invalid_grant", "invalid assertion"};
  const struct {
    const char* name;
    std::string assertion;
    std::optional<OAuthRefusal> refusal;
  } cases[] = {
      {"valid", valid, std::nullopt},
      {"valid until the last of five minutes", signedBy(good, t + 300), std::nullopt},
      {"another key", signedBy(with([&](auto& c) { c.key = otherKey; }), t + 180), invalid},
      {"a changed claim",
       valid.substr(0, valid.find('.') + 1) +
           common::base64url(R"({"iss":"client-id","sub":"admin@example.com"})") +
           valid.substr(valid.rfind('.')),
       invalid},
      {"no signature", valid.substr(0, valid.rfind('.') + 1), invalid},
      {"alg none", unsignedHeader + valid.substr(valid.find('.')), invalid},
      {"two parts", valid.substr(0, valid.rfind('.')), invalid},
      {"four parts", valid + ".x", invalid},
      {"not base64url", "%%%." + valid.substr(valid.find('.') + 1), invalid},
      {"empty", "", invalid},
      {"another app", signedBy(with([](auto& c) { c.clientID = "other-app"; }), t + 180),
       OAuthRefusal{"invalid_client_id", "client identifier invalid"}},
      {"another audience",
       signedBy(with([](auto& c) { c.audience = "https://test.salesforce.com"; }), t + 180),
       OAuthRefusal{"invalid_grant", "audience is invalid"}},
      {"expired", signedBy(good, t - 1), OAuthRefusal{"invalid_grant", "expired authorization code"}},
      {"expiring now", signedBy(good, t), OAuthRefusal{"invalid_grant", "expired authorization code"}},
      {"valid too long", signedBy(good, t + 301), invalid},
      {"another user", signedBy(with([](auto& c) { c.username = "admin@example.com"; }), t + 180),
       OAuthRefusal{"invalid_grant", "user hasn't approved this consumer"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((*check)->refusal(c.assertion, expected, now), c.refusal) << c.name;
  }
}

TEST(JwtBearerCheck, NeedsAnRSACertificate) {
  EXPECT_FALSE(
      sandbox::JwtBearerCheck::fromCertificatePEM(fakes::makeRsaKeyPair().privateKeyPEM).has_value());
  EXPECT_FALSE(sandbox::JwtBearerCheck::fromCertificatePEM("").has_value());
}

}  // namespace
