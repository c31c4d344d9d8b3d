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

// Empty when the redirect `status` to `toURL` may take the hop's method along; else the
// error text. A write (POST, PUT, PATCH) goes on only through 307 and 308, which repeat it
// with its body: 301, 302 and 303 would turn it into a GET without its body, whose success
// would count the write as done although nothing was written. The text names the status and
// the target by scheme and host only.
std::string refusedRewrite(const Hop& hop, long status, std::string_view toURL);

// The request a followed redirect makes: 301, 302 and 303 turn any other method than GET,
// HEAD and the writes refusedRewrite refuses into a GET without body; 307 and 308 repeat
// the request as it was.
Hop nextHop(const Hop& hop, long status, std::string location, bool credentials);

}  // namespace common::http::internal
