#include "quartzline/jwt_assertion.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "common/base64url.hpp"
#include "common/url.hpp"

namespace quartzline {

std::string jwtAudience(std::string_view loginURL) {
  std::string host;
  if (const auto parsed = common::parseURL(loginURL)) host = parsed->host;
  if (const std::size_t colon = host.find(':'); colon != std::string::npos && !host.starts_with('[')) {
    host.resize(colon);  // the port
  }
  std::ranges::transform(host, host.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (host == "test.salesforce.com" || host.ends_with(".sandbox.my.salesforce.com")) {
    return "https://test.salesforce.com";
  }
  return "https://login.salesforce.com";
}

common::Result<std::string> jwtAssertion(const JwtBearer& claims, std::int64_t expiresAt) {
  nlohmann::ordered_json body;
  body["iss"] = claims.clientID;
  body["sub"] = claims.username;
  body["aud"] = claims.audience;
  body["exp"] = expiresAt;
  // Invalid UTF-8 in a setting is replaced rather than thrown on: Salesforce then refuses
  // the name, which says more than a crash.
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string signingInput = common::base64url(R"({"alg":"RS256"})") + "." + common::base64url(text);
  auto signature = claims.key->signRS256(signingInput);
  if (!signature) return common::fail(std::move(signature.error()));
  return signingInput + "." + common::base64url(*signature);
}

}  // namespace quartzline
