// The OAuth 2.0 JWT bearer login: a fresh assertion for each login, since each one expires
// three minutes after it is made (a renewal hours later needs its own).
#include <fmt/format.h>

#include <chrono>

#include "common/redact.hpp"
#include "quartzline/jwt_assertion.hpp"
#include "quartzline/login.hpp"
#include "quartzline/token_exchange.hpp"

namespace quartzline {
namespace {

constexpr std::chrono::minutes kAssertionLife{3};

class JwtBearerLogin final : public Login {
 public:
  explicit JwtBearerLogin(JwtBearer claims) : claims_(std::move(claims)) {}

  common::Result<LoggedIn> logIn(const LoginTarget& target) const override {
    const auto expiresAt = std::chrono::duration_cast<std::chrono::seconds>(
        (std::chrono::system_clock::now() + kAssertionLife).time_since_epoch());
    auto assertion = jwtAssertion(claims_, expiresAt.count());
    if (!assertion) return common::fail(std::move(assertion.error()));
    // Whoever holds it may log in as the user until it expires.
    common::addSecret(*assertion);
    // The assertion's characters (base64url and dots) need no escaping in a form.
    std::string form = "grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=" + *assertion;
    auto session = tokenExchange(target.http, fmt::format("{}/services/oauth2/token", target.baseURL),
                                 std::move(form), {*assertion});
    if (!session) return common::fail(std::move(session.error()));
    return LoggedIn{std::move(*session), {}};
  }

 private:
  JwtBearer claims_;
};

}  // namespace

std::shared_ptr<const Login> jwtBearerLogin(JwtBearer claims) {
  return std::make_shared<JwtBearerLogin>(std::move(claims));
}

}  // namespace quartzline
