// The ways a session logs in to Salesforce: one interface, one implementation per flow. A
// session keeps the login it was opened with and logs in again the same way when Salesforce
// answers that its session expired (see Client).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/http.hpp"
#include "quartzline/private_key.hpp"

namespace quartzline {

// What every request of a session uses.
struct Session {
  std::string id;
  std::string instanceURL;  // scheme "://" host
};

// The logged-in user, as the password login tells it; nothing in the program reads it.
struct User {
  std::string id;
  std::string name;
  std::string fullName;
  std::string email;
};

struct LoggedIn {
  Session session;
  User user;  // empty for the OAuth flows
};

// Where a login goes: the session's HTTP client, its login address (no trailing "/"), API
// version and client id.
struct LoginTarget {
  const common::http::Client& http;
  std::string_view baseURL;
  std::string_view apiVersion;
  std::string_view clientID;
};

class Login {
 public:
  virtual ~Login() = default;
  // One login exchange; it changes nothing but what it returns. Each call is a fresh login
  // (a new assertion for the JWT flow). No secret of the login reaches a diagnostic line or
  // the error.
  virtual common::Result<LoggedIn> logIn(const LoginTarget& target) const = 0;
};

// The SOAP partner API's login() with the user name, password and security token.
std::shared_ptr<const Login> passwordLogin(std::string username, std::string password, std::string token);

// The OAuth 2.0 client-credentials flow on the login address's token endpoint (a My Domain).
std::shared_ptr<const Login> clientCredentialsLogin(std::string clientID, std::string clientSecret);

// The OAuth 2.0 JWT bearer flow: an RS256 assertion (iss the consumer key, sub the user name,
// aud the audience, exp three minutes on) posted to the login address's token endpoint.
struct JwtBearer {
  std::string clientID;  // iss
  std::string username;  // sub
  std::string audience;  // aud
  std::shared_ptr<const RsaPrivateKey> key;
};
std::shared_ptr<const Login> jwtBearerLogin(JwtBearer claims);

}  // namespace quartzline
