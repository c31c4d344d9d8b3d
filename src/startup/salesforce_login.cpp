#include "startup/salesforce_login.hpp"

#include <string_view>

#include "quartzline/error_helpers.hpp"
#include "salesforce/client.hpp"

namespace larkbridge {

std::shared_ptr<const quartzline::Login> loginFor(const SalesforceCredentials& c) {
  switch (c.auth) {
    case SalesforceAuth::ClientCredentials:
      return quartzline::clientCredentialsLogin(c.clientID, c.clientSecret);
    case SalesforceAuth::Jwt:
      return quartzline::jwtBearerLogin({c.clientID, c.user, c.audience, c.privateKey});
    case SalesforceAuth::Password:
      break;
  }
  return quartzline::passwordLogin(c.user, c.password, c.securityToken);
}

common::Status logInToSalesforce(const SalesforceCredentials& credentials) {
  return salesforce::OpenSession(credentials.clientID, loginFor(credentials));
}

std::string refusalHint(const SalesforceCredentials& credentials, const common::Error& refusal) {
  const auto* answer = refusal.payload<quartzline::SalesforceError>();
  if (credentials.auth != SalesforceAuth::Jwt || answer == nullptr) return {};
  // Salesforce's answers to the JWT bearer flow, by what it says went wrong.
  static constexpr struct {
    std::string_view error;
    std::string_view description;  // empty: any
    std::string_view hint;
  } kHints[] = {
      {"invalid_grant", "user hasn't approved this consumer",
       "pre-authorise the user on the app: on its Policies tab, choose \"Admin approved users are "
       "pre-authorized\" and add a profile or permission set of SALESFORCE_USER"},
      {"invalid_grant", "audience is invalid",
       "set SALESFORCE_JWT_AUDIENCE to the audience the org expects: https://login.salesforce.com, or "
       "https://test.salesforce.com for a sandbox org"},
      {"invalid_grant", "invalid assertion",
       "upload to the app the certificate made with the key of SALESFORCE_PRIVATE_KEY_FILE"},
      {"invalid_grant", "expired authorization code",
       "check this machine's clock: the assertion came expired"},
      {"invalid_client_id", "", "set SALESFORCE_CLIENT_ID to the app's consumer key"},
  };
  for (const auto& known : kHints) {
    if (answer->ErrorCode == known.error &&
        (known.description.empty() || answer->ErrorMessage == known.description)) {
      return std::string(known.hint);
    }
  }
  return {};
}

}  // namespace larkbridge
