// The redirect policy: which hops are followed, with which credentials, and the request
// each one makes.
#include "common/http_redirect.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

#include "common/http.hpp"
#include "common/url.hpp"

namespace common::http {
namespace {

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string urlPart(CURLU* url, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return "";
  std::string copy(text);
  curl_free(text);
  for (char& c : copy) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return copy;
}

// Same scheme, host and port: where credentials may follow a redirect.
bool sameOrigin(const std::string& first, const std::string& second) {
  std::unique_ptr<CURLU, UrlCleanup> a(curl_url());
  std::unique_ptr<CURLU, UrlCleanup> b(curl_url());
  if (!a || !b || curl_url_set(a.get(), CURLUPART_URL, first.c_str(), 0) != CURLUE_OK ||
      curl_url_set(b.get(), CURLUPART_URL, second.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    if (urlPart(a.get(), part, CURLU_DEFAULT_PORT) != urlPart(b.get(), part, CURLU_DEFAULT_PORT)) {
      return false;
    }
  }
  return true;
}

std::string schemeOf(const std::string& url) {
  std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
  return urlPart(parsed.get(), CURLUPART_SCHEME, 0);
}

// An origin as an error text may show it: no user part, path or query.
std::string shownOrigin(std::string_view url) { return schemeAndHost(url).value_or("(unparsable address)"); }

bool isWrite(std::string_view method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

}  // namespace

namespace internal {

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string refusedRewrite(const Hop& hop, long status, std::string_view toURL) {
  if (status == 307 || status == 308 || !isWrite(hop.method)) return {};
  return fmt::format("redirect {} from {} to {} refused: the {} would be followed as a GET without its body",
                     status, shownOrigin(hop.url), shownOrigin(toURL), hop.method);
}

Hop nextHop(const Hop& hop, long status, std::string location, bool credentials) {
  Hop next = hop;
  if (status != 307 && status != 308 && hop.method != "GET" && hop.method != "HEAD") {
    next.method = "GET";
    next.body = nullptr;
  }
  next.credentials = credentials;
  next.url = std::move(location);
  return next;
}

}  // namespace internal

// Credentials go only back to the first request's origin; a hop from https to http would
// show the request, whatever it holds, to anyone on the path.
RedirectVerdict judgeRedirect(std::string_view firstURL, std::string_view fromURL, std::string_view toURL,
                              bool credentialBody) {
  const std::string first(firstURL);
  const std::string from(fromURL);
  const std::string to(toURL);
  auto refused = [&](std::string_view reason) {
    return RedirectVerdict{
        fmt::format("redirect from {} to {} refused: {}", shownOrigin(from), shownOrigin(to), reason), false};
  };
  if (schemeOf(from) == "https" && schemeOf(to) != "https") return refused("it leaves https");
  const bool sameAsFirst = sameOrigin(first, to);
  if (credentialBody && !sameAsFirst) return refused("the request's body holds credentials");
  return RedirectVerdict{"", sameAsFirst};
}

}  // namespace common::http
