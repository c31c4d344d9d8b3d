// The token endpoint's JWT bearer flow: an RS256 assertion checked against the certificate
// uploaded to the app, and its claims against the app, the user and the org, answered with
// Salesforce's own error texts.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace sandbox {

// An OAuth error answer: "error" and "error_description".
struct OAuthRefusal {
  std::string error;
  std::string description;

  bool operator==(const OAuthRefusal&) const = default;
};

// What an assertion must name to be taken.
struct JwtExpectations {
  std::string clientId;  // iss
  std::string user;      // sub
  std::string audience;  // aud
};

// The longest an assertion may still be valid for when it arrives, as Salesforce allows.
inline constexpr std::chrono::minutes kLongestAssertionLife{5};

class JwtBearerCheck {
 public:
  // The public key of a PEM certificate; the error says why there is none.
  static std::expected<std::shared_ptr<const JwtBearerCheck>, std::string> fromCertificatePEM(
      std::string_view pem);

  ~JwtBearerCheck();
  JwtBearerCheck(const JwtBearerCheck&) = delete;
  JwtBearerCheck& operator=(const JwtBearerCheck&) = delete;

  // Nothing when the assertion is taken: an RS256 signature by the certificate's key, iss,
  // sub and aud as expected, exp after `now` and at most five minutes later. Else, in the
  // order checked: a malformed assertion, another signer or an exp too far ahead: invalid_grant
  // "invalid assertion"; another iss: invalid_client_id "client identifier invalid"; another
  // aud: invalid_grant "audience is invalid"; exp passed: invalid_grant "expired authorization
  // code"; another sub: invalid_grant "user hasn't approved this consumer".
  std::optional<OAuthRefusal> refusal(std::string_view assertion, const JwtExpectations& expected,
                                      std::chrono::system_clock::time_point now) const;

 private:
  explicit JwtBearerCheck(evp_pkey_st* key) : key_(key) {}
  bool signedByKey(std::string_view signingInput, std::string_view signature) const;
  evp_pkey_st* key_;
};

}  // namespace sandbox
