// The OAuth 2.0 client-credentials login: the consumer key and secret in a form.
#include <fmt/format.h>

#include "common/url.hpp"
#include "quartzline/login.hpp"
#include "quartzline/token_exchange.hpp"

namespace quartzline {
namespace {

class ClientCredentialsLogin final : public Login {
 public:
  ClientCredentialsLogin(std::string clientID, std::string clientSecret)
      : clientID_(std::move(clientID)), clientSecret_(std::move(clientSecret)) {}

  common::Result<LoggedIn> logIn(const LoginTarget& target) const override {
    std::string form = fmt::format("grant_type=client_credentials&client_id={}&client_secret={}",
                                   common::queryEscape(clientID_), common::queryEscape(clientSecret_));
    auto session = tokenExchange(target.http, fmt::format("{}/services/oauth2/token", target.baseURL),
                                 std::move(form), {clientSecret_});
    if (!session) return common::fail(std::move(session.error()));
    return LoggedIn{std::move(*session), {}};
  }

 private:
  std::string clientID_;
  std::string clientSecret_;
};

}  // namespace

std::shared_ptr<const Login> clientCredentialsLogin(std::string clientID, std::string clientSecret) {
  return std::make_shared<ClientCredentialsLogin>(std::move(clientID), std::move(clientSecret));
}

}  // namespace quartzline
