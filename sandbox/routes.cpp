/*
 * Turns an HTTP method and address into a Route, or into nothing when the pair matches no known
 * service request. resolveRoute picks the service from the start of the path; the path is then cut
 * at its slashes, and atera, salesforce or teams compares the number of segments, the fixed words
 * and the method. The segments are views into the caller's path, but the Route's strings are
 * copies, so the result may outlive the request text. Nothing is shared between calls.
 */
#include "sandbox/routes.hpp"

#include <charconv>
#include <vector>

#include "sandbox/url_text.hpp"

namespace sandbox {

namespace {

using Segments = std::vector<std::string_view>;

// A "/" at the end adds no empty segment, because `at` then equals the size: "customers/" gives
// one segment. A doubled slash does: "a//b" gives "a", "" and "b".
Segments split(std::string_view path) {
  Segments out;
  std::size_t at = 0;
  while (at < path.size()) {
    // find gives npos for the last segment; min turns that into the size, so `at` ends one past it
    // and the loop stops.
    const std::size_t slash = std::min(path.find('/', at), path.size());
    out.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

// The whole text must be the number: "12" gives 12, while "12a", empty text and a value too large
// for 64 bits give nothing. from_chars takes a leading "-", so "-5" passes.
std::optional<std::int64_t> number(std::string_view text) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Looks at the characters alone, not at their arrangement: "60.0" passes and "v60.0" does not, so
// the data routes cut off the "v" first.
bool isVersion(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

Route route(RequestKind kind, Service service, std::int64_t id = 0) {
  return Route{kind, service, id, {}, {}, {}, {}, {}};
}

// A known address with another method falls through the tests to the nullopt at the end.
std::optional<Route> atera(std::string_view method, const Segments& s) {
  const bool get = method == "GET";
  const bool post = method == "POST";
  if (s.size() == 1 && s[0] == "customers") {
    if (get) return route(RequestKind::AteraCustomersList, Service::Atera);
    if (post) return route(RequestKind::AteraCustomersCreate, Service::Atera);
  }
  if (s.size() == 1 && s[0] == "contacts") {
    if (get) return route(RequestKind::AteraContactsList, Service::Atera);
    if (post) return route(RequestKind::AteraContactsCreate, Service::Atera);
  }
  // The number is tested before it is dereferenced, so "customers/abc" is no route rather than
  // customer 0.
  if (s.size() == 2 && post && s[0] == "customers" && number(s[1])) {
    return route(RequestKind::AteraCustomersUpdate, Service::Atera, *number(s[1]));
  }
  if (s.size() == 2 && post && s[0] == "contacts" && number(s[1])) {
    return route(RequestKind::AteraContactsUpdate, Service::Atera, *number(s[1]));
  }
  if (s.size() == 4 && s[0] == "customvalues" && s[1] == "contactfield" && number(s[2]) &&
      s[3] == "SalesforceID") {
    if (get) return route(RequestKind::AteraLinkRead, Service::Atera, *number(s[2]));
    if (method == "PUT") return route(RequestKind::AteraLinkWrite, Service::Atera, *number(s[2]));
  }
  if (s.size() == 1 && get && s[0] == "agents") return route(RequestKind::AteraAgentsListAll, Service::Atera);
  if (s.size() == 3 && get && s[0] == "agents" && s[1] == "customer" && number(s[2])) {
    return route(RequestKind::AteraAgentsList, Service::Atera, *number(s[2]));
  }
  return std::nullopt;
}

// The upsert reads its segments from the raw target: an escaped "/" belongs to the value.
std::optional<Route> upsert(std::string_view version, std::string_view target) {
  // The target starts with "/", so the first raw segment is empty and the type is at 5. In
  // "/services/data/v60.0/sobjects/T/F/a%2Fb" the value is raw[7]; decoding it after the split
  // gives "a/b" as one value.
  const Segments raw = split(target.substr(0, target.find('?')));
  // "", "services", "data", "vNN.N", "sobjects", type, field, value
  if (raw.size() != 8) return std::nullopt;
  auto type = percentDecode(raw[5], false);
  auto field = percentDecode(raw[6], false);
  auto value = percentDecode(raw[7], false);
  if (!type || !field || !value) return std::nullopt;
  Route r = route(RequestKind::SalesforceUpsert, Service::SalesforceRest);
  r.version = version;
  r.objectType = std::move(*type);
  r.field = std::move(*field);
  r.externalId = std::move(*value);
  return r;
}

std::optional<Route> salesforce(std::string_view method, const Segments& s, std::string_view target) {
  // s[0] is "services"
  if (s.size() == 4 && s[1] == "Soap" && s[2] == "u" && isVersion(s[3]) && method == "POST") {
    Route r = route(RequestKind::SalesforceLogin, Service::SalesforceLogin);
    r.version = s[3];
    return r;
  }
  if (s.size() == 3 && s[1] == "oauth2" && s[2] == "token" && method == "POST") {
    return route(RequestKind::SalesforceToken, Service::SalesforceToken);
  }
  // The size test comes first so that s[1] to s[3] exist from here on.
  if (s.size() < 4 || s[1] != "data" || !s[2].starts_with('v') || !isVersion(s[2].substr(1)))
    return std::nullopt;
  const std::string_view version = s[2].substr(1);
  if (s.size() == 4 && s[3] == "query" && method == "GET") {
    Route r = route(RequestKind::SalesforceQuery, Service::SalesforceRest);
    r.version = version;
    return r;
  }
  if (s.size() == 5 && s[3] == "query" && method == "GET") {
    Route r = route(RequestKind::SalesforceQueryNext, Service::SalesforceRest);
    r.version = version;
    r.locator = s[4];
    return r;
  }
  // An escaped "/" in the value gives the decoded path extra segments, so the exact count is left
  // to upsert.
  if (s.size() >= 5 && s[3] == "sobjects" && method == "PATCH") return upsert(version, target);
  // sObject Collections: /services/data/vNN.N/composite/sobjects/{type}/{external id field}
  if (s.size() == 7 && s[3] == "composite" && s[4] == "sobjects" && method == "PATCH") {
    Route r = route(RequestKind::SalesforceCollectionsUpsert, Service::SalesforceRest);
    r.version = version;
    r.objectType = s[5];
    r.field = s[6];
    return r;
  }
  // sObject Collections delete: /services/data/vNN.N/composite/sobjects?ids=..&allOrNone=..
  if (s.size() == 5 && s[3] == "composite" && s[4] == "sobjects" && method == "DELETE") {
    Route r = route(RequestKind::SalesforceCollectionsDelete, Service::SalesforceRest);
    r.version = version;
    return r;
  }
  if (s.size() == 6 && s[3] == "sobjects" && s[5] == "describe" && method == "GET") {
    Route r = route(RequestKind::SalesforceDescribe, Service::SalesforceRest);
    r.version = version;
    r.objectType = s[4];
    return r;
  }
  return std::nullopt;
}

std::optional<Route> teams(std::string_view method, std::string_view path) {
  if (method != "POST") return std::nullopt;
  if (path.starts_with("/webhookb2/")) return route(RequestKind::TeamsPost, Service::TeamsConnector);
  // The leading "/" is dropped so that "workflows" is s[0]. The nine-segment form loses its first
  // three and then has to pass the same six-segment test.
  Segments s = split(path.substr(1));
  // Power Platform addresses put the same trigger path behind a prefix of their own.
  if (s.size() == 9 && s[0] == "powerautomate" && s[1] == "automations" && s[2] == "direct")
    s.erase(s.begin(), s.begin() + 3);
  if (s.size() == 6 && s[0] == "workflows" && !s[1].empty() && s[2] == "triggers" && s[3] == "manual" &&
      s[4] == "paths" && s[5] == "invoke") {
    return route(RequestKind::TeamsPost, Service::TeamsWorkflows);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Route> resolveRoute(std::string_view method, std::string_view path, std::string_view target) {
  // The Atera root is cut off whole, so s[0] is "customers" or the like; for Salesforce just the
  // first "/" goes, and s[0] is "services".
  constexpr std::string_view kAteraRoot = "/api/v3/";
  if (path.starts_with(kAteraRoot)) return atera(method, split(path.substr(kAteraRoot.size())));
  if (path.starts_with("/services/")) return salesforce(method, split(path.substr(1)), target);
  return teams(method, path);
}

}  // namespace sandbox
