// The redirect policy's private side: which answers are followed, and the request each
// followed redirect makes. judgeRedirect, in http.hpp, decides whether one may be followed.
#pragma once

#include <string>
#include <string_view>

namespace common::http::internal {

// One request of a redirect chain: the first is the caller's, each followed redirect makes
// the next.
struct Hop {
  std::string method;
  std::string url;
  const std::string* body = nullptr;  // the caller's body, or none
  bool credentials = true;            // whether the credential headers go along
};

inline constexpr int kMaxRedirects = 10;

// 301, 302, 303, 307 and 308: the answers followed when they name a target.
bool isFollowedRedirect(long status);

// The request a followed redirect makes: 301, 302 and 303 turn any method but GET and HEAD
// into a GET without body; 307 and 308 repeat the request as it was.
Hop nextHop(const Hop& hop, long status, std::string location, bool credentials);

}  // namespace common::http::internal
