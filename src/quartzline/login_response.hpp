// The answer of the SOAP password login: what the session keeps of it.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quartzline {

// Each member is the text of its element below the "Envelope" root (local names, any
// namespace prefix); an absent element gives empty text.
struct loginResponse {
  std::string ServerURL;
  std::string SessionID;
  std::string UserID;
  std::string UserEmail;
  std::string UserFullName;
  std::string UserName;
};

// Fails when the body is not well-formed XML or its root is not an "Envelope".
common::Result<loginResponse> decodeLoginResponse(std::string_view body);

}  // namespace quartzline
