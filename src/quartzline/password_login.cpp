// The password login through the SOAP partner API.
#include <fmt/format.h>

#include "common/log.hpp"
#include "common/redact.hpp"
#include "common/xml_escape.hpp"
#include "quartzline/error_helpers.hpp"
#include "quartzline/force.hpp"
#include "quartzline/login_response.hpp"
#include "quartzline/xml.hpp"

namespace quartzline {

namespace {

std::string escaped(std::string_view text) { return common::xmlEscape(text, common::XmlQuotes::Numeric); }

// Every value is escaped as XML text, the user name, client id and token too: a value
// holding "<" or "&" must not change the document's structure. The token follows the
// password directly, as Salesforce expects.
std::string loginEnvelope(std::string_view clientID, std::string_view username, std::string_view password,
                          std::string_view token) {
  return fmt::format(
      R"(<?xml version="1.0" encoding="utf-8" ?>
<env:Envelope xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:env="http://schemas.xmlsoap.org/soap/envelope/" xmlns:urn="urn:partner.soap.sforce.com">
  <env:Header>
    <urn:CallOptions>
      <urn:client>{}</urn:client>
      <urn:defaultNamespace>sf</urn:defaultNamespace>
    </urn:CallOptions>
  </env:Header>
  <env:Body>
    <n1:login xmlns:n1="urn:partner.soap.sforce.com">
      <n1:username>{}</n1:username>
      <n1:password>{}{}</n1:password>
    </n1:login>
  </env:Body>
</env:Envelope>
)",
      escaped(clientID), escaped(username), escaped(password), escaped(token));
}

// One login exchange, which changes nothing in the session.
common::Result<loginResponse> soapLogin(const common::http::Client& http, const std::string& url,
                                        const std::string& envelope) {
  common::http::Request request{
      .method = "POST",
      .url = url,
      .headers = {{"Content-Type", "text/xml"}, {"charset", "UTF-8"}, {"SOAPAction", "login"}},
      .body = envelope,
      .credentialBody = true,
      .safeToRepeat = true};
  auto response = http.send(request);
  if (!response) return common::fail(loginTransportFailure(std::move(response.error())));
  if (response->status != 200) {
    return common::fail(withRefusedWait(failureStatus(response->status, response->body), *response));
  }

  auto answer = decodeLoginResponse(response->body);
  if (!answer) return common::fail("error occurred parsing login response: {}", answer.error());
  return answer;
}

class PasswordLogin final : public Login {
 public:
  PasswordLogin(std::string username, std::string password, std::string token)
      : username_(std::move(username)), password_(std::move(password)), token_(std::move(token)) {}

  common::Result<LoggedIn> logIn(const LoginTarget& target) const override {
    const std::string url = fmt::format("{}/services/Soap/u/{}", target.baseURL, target.apiVersion);
    auto answer = soapLogin(target.http, url, loginEnvelope(target.clientID, username_, password_, token_));
    if (!answer) return common::fail(std::move(answer.error()));
    return LoggedIn{.session = {std::move(answer->SessionID), parseHost(answer->ServerURL)},
                    .user = {.id = std::move(answer->UserID),
                             .name = std::move(answer->UserName),
                             .fullName = std::move(answer->UserFullName),
                             .email = std::move(answer->UserEmail)}};
  }

 private:
  std::string username_;
  std::string password_;
  std::string token_;
};

}  // namespace

std::shared_ptr<const Login> passwordLogin(std::string username, std::string password, std::string token) {
  return std::make_shared<PasswordLogin>(std::move(username), std::move(password), std::move(token));
}

}  // namespace quartzline
