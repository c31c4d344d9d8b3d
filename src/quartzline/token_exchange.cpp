// The secrets go out in the form and the access token comes back in the answer, so whatever
// of a failure answer is shown (the diagnostic line, the error text) first has them taken out.
#include "quartzline/token_exchange.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/fields.hpp"
#include "common/json/reader.hpp"
#include "common/redact.hpp"
#include "common/url.hpp"
#include "quartzline/error_helpers.hpp"
#include "quartzline/force.hpp"

namespace quartzline {

namespace {

// The token endpoint's success answer.
struct tokenResponse {
  std::string AccessToken;
  std::string InstanceURL;
  std::string TokenType;
  std::string IssuedAt;
  std::string ID;
  std::string Signature;

  static constexpr auto fields() {
    return std::tuple{common::json::field("AccessToken", "access_token", &tokenResponse::AccessToken),
                      common::json::field("InstanceURL", "instance_url", &tokenResponse::InstanceURL),
                      common::json::field("TokenType", "token_type", &tokenResponse::TokenType),
                      common::json::field("IssuedAt", "issued_at", &tokenResponse::IssuedAt),
                      common::json::field("ID", "id", &tokenResponse::ID),
                      common::json::field("Signature", "signature", &tokenResponse::Signature)};
  }
};

// The token endpoint's error answer.
struct tokenError {
  std::string Error;
  std::string ErrorDescription;

  static constexpr auto fields() {
    return std::tuple{
        common::json::field("Error", "error", &tokenError::Error),
        common::json::field("ErrorDescription", "error_description", &tokenError::ErrorDescription)};
  }
};

bool isAccessTokenName(std::string_view name) {
  constexpr std::string_view kName = "access_token";
  return std::ranges::equal(name, kName,
                            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Member names are matched without regard to case, as everywhere we read JSON.
void collectAccessTokens(const nlohmann::ordered_json& value, std::vector<std::string>& into) {
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if (isAccessTokenName(name) && member.is_string()) {
        into.push_back(member.get<std::string>());
      } else {
        collectAccessTokens(member, into);
      }
    }
  } else if (value.is_array()) {
    for (const auto& element : value) collectAccessTokens(element, into);
  }
}

// What of a failure answer may be shown. A token endpoint neither echoes the secret nor
// gives a token with an error, but a misbehaving one (or a proxy echoing the request) must
// still not put either on the operator's screen: the secret as sent and as written in the
// form, and the value of every "access_token" member, are replaced by "[redacted]", beside
// every secret the run knows.
class FailureAnswer {
 public:
  FailureAnswer(long status, std::string_view body, const std::vector<std::string_view>& secrets)
      : status_(status) {
    for (std::string_view secret : secrets) hidden_.addSecret(secret);
    std::vector<std::string> tokens;
    if (auto document = common::json::parse(body)) {
      collectAccessTokens(*document, tokens);
      if (!common::json::decodeValue(*document, error_)) error_ = {};
    }
    // A token written with escapes in the body cannot be found there as text: then the
    // body is not shown at all.
    const bool tokenEscaped = std::ranges::any_of(
        tokens, [&](const std::string& token) { return body.find(token) == std::string_view::npos; });
    for (const std::string& token : tokens) hidden_.addSecret(token);

    shownBody_ = tokenEscaped ? std::string(common::kRedacted) : redacted(body);
    error_.Error = redacted(error_.Error);
    error_.ErrorDescription = redacted(error_.ErrorDescription);
  }

  const std::string& shownBody() const { return shownBody_; }

  // "oauth token request failed: 400 invalid_client: invalid client credentials", or the
  // status and the body when the answer is no OAuth error.
  common::Error error() const {
    std::string message = fmt::format("oauth token request failed: {}", status_);
    if (!error_.Error.empty()) {
      message += " " + error_.Error;
      if (!error_.ErrorDescription.empty()) message += ": " + error_.ErrorDescription;
    } else if (!shownBody_.empty()) {
      message += " " + shownBody_;
    }
    SalesforceError payload;
    payload.Message = message;
    payload.HttpCode = status_;
    payload.ErrorCode = error_.Error;
    payload.ErrorMessage = error_.ErrorDescription;
    return common::Error::withPayload(std::move(message), std::move(payload));
  }

 private:
  std::string redacted(std::string_view text) const { return common::redact(text, hidden_); }

  long status_;
  common::Redactor hidden_;  // the secrets as sent, and every token of the answer
  tokenError error_;
  std::string shownBody_;
};

}  // namespace

common::Result<Session> tokenExchange(const common::http::Client& http, const std::string& url,
                                      std::string form, const std::vector<std::string_view>& hidden) {
  common::http::Request request{.method = "POST",
                                .url = url,
                                .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                                .body = std::move(form),
                                .credentialBody = true,
                                .safeToRepeat = true};
  auto response = http.send(request);
  if (!response) return common::fail(loginTransportFailure(std::move(response.error())));
  if (response->status != 200) {
    const FailureAnswer answer(response->status, response->body, hidden);
    failureStatusLines(response->status, answer.shownBody());
    return common::fail(withRefusedWait(answer.error(), *response));
  }

  tokenResponse answer;
  if (auto decoded = common::json::decode(response->body, answer); !decoded) {
    return common::fail("error occurred parsing token response: {}", decoded.error());
  }
  // Without either there is no session to use: a login that "succeeded" would only move
  // the failure to the first query, with a less clear message.
  if (answer.AccessToken.empty()) return common::fail("oauth token response holds no access_token");
  if (answer.InstanceURL.empty()) return common::fail("oauth token response holds no instance_url");
  return Session{std::move(answer.AccessToken), parseHost(answer.InstanceURL)};
}

}  // namespace quartzline
