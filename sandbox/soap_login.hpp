// The SOAP login exchange of the fake Salesforce: reading the user name and password from a
// login envelope and writing the loginResponse envelope.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

struct LoginRequest {
  std::string username;
  std::string password;  // the password directly followed by the security token
};

// Reads the login element's username and password (any namespace prefix, XML entities
// resolved). Empty when the body is no login envelope.
std::optional<LoginRequest> readLoginRequest(std::string_view body);

struct LoginAnswer {
  std::string serverUrl;
  std::string sessionId;
  std::string userId;
  std::string organizationId;
  std::string userEmail;
  std::string userFullName;
  std::string userName;
};

std::string loginResponseXml(const LoginAnswer& answer);

}  // namespace sandbox
