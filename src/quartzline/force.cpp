#include "quartzline/force.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "common/ascii.hpp"
#include "common/json/reader.hpp"
#include "common/log.hpp"
#include "common/redact.hpp"
#include "common/url.hpp"
#include "quartzline/error_helpers.hpp"

namespace quartzline {

std::unique_ptr<Client> NewClient(std::string url, std::string clientID, std::string apiVersion) {
  // The constructor is private and only this friend may call it, so std::make_unique would not
  // compile here.
  return std::unique_ptr<Client>(new Client(std::move(url), std::move(clientID), std::move(apiVersion)));
}

Client::Client(std::string url, std::string clientID, std::string apiVersion)
    : clientID_(std::move(clientID)),
      apiVersion_(std::move(apiVersion)),
      baseURL_(std::move(url)),
      httpClient_(common::http::limitsFor("Salesforce")) {
  // Only one slash is dropped: the address is the caller's, we only avoid "//services".
  if (baseURL_.ends_with('/')) baseURL_.pop_back();
}

// A login passes the full service address its answer names; only scheme and host are kept, because
// request paths are appended to the result.
std::string parseHost(std::string_view input) {
  return common::schemeAndHost(input).value_or("Failed to parse URL input");
}

namespace {

// A 2xx answer gives its body; any other status its SalesforceError.
common::Result<std::string> restAnswer(common::Result<common::http::Response> response) {
  if (!response) return common::fail(std::move(response.error()));
  if (response->status < 200 || response->status > 299) {
    return common::fail(withRefusedWait(failureStatus(response->status, response->body), *response));
  }
  return std::move(response->body);
}

// Salesforce's answer to a request whose session has expired or been revoked.
bool isExpiredSession(const common::Result<common::http::Response>& response) {
  // The status is tested first so that only 401 bodies are decoded; a transport error has no
  // status and never counts as an expired session.
  if (!response || response->status != 401) return false;
  const common::Error error = ParseSalesforceError(response->status, response->body);
  const auto* decoded = error.payload<SalesforceError>();
  return decoded != nullptr && decoded->ErrorCode == "INVALID_SESSION_ID";
}

}  // namespace

// Salesforce separates the items with ";" ("api-usage=25/5000; per-app-api-usage=17/250(...)");
// "," is taken too. An allowance of 0 is no usage: there is nothing to measure the calls
// against, and a run and --check then both show none.
std::optional<APIUsage> parseAPIUsage(std::string_view headerValue) {
  constexpr std::string_view kItem = "api-usage=";
  while (!headerValue.empty()) {
    const std::size_t end = std::min(headerValue.find_first_of(";,"), headerValue.size());
    const std::string_view item = common::trimmed(headerValue.substr(0, end));
    headerValue.remove_prefix(std::min(end + 1, headerValue.size()));
    if (!item.starts_with(kItem)) continue;
    const std::string_view value = item.substr(kItem.size());
    const std::size_t slash = value.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto used = common::parseDigits(value.substr(0, slash));
    const auto limit = common::parseDigits(value.substr(slash + 1));
    if (!used || !limit || *limit == 0) return std::nullopt;
    return APIUsage{*used, *limit};
  }
  return std::nullopt;
}

Session Client::session() const {
  std::lock_guard lock(sessionMutex_);
  return session_;
}

std::string Client::sessionID() const { return session().id; }

std::string Client::instanceURL() const { return session().instanceURL; }

common::Status Client::LogIn(std::shared_ptr<const Login> login) {
  auto answer = login->logIn(loginTarget());
  if (!answer) return common::fail(std::move(answer.error()));
  // Known from now on, so that no answer that echoes it shows it.
  common::addSecret(answer->session.id);
  user_ = std::move(answer->user);
  {
    std::lock_guard lock(sessionMutex_);
    session_ = std::move(answer->session);
  }
  std::lock_guard lock(renewMutex_);
  login_ = std::move(login);
  return {};
}

common::Status Client::LoginPassword(std::string_view username, std::string_view password,
                                     std::string_view token) {
  return LogIn(passwordLogin(std::string(username), std::string(password), std::string(token)));
}

common::Status Client::LoginClientCredentials(std::string_view clientID, std::string_view clientSecret) {
  return LogIn(clientCredentialsLogin(std::string(clientID), std::string(clientSecret)));
}

std::optional<APIUsage> Client::apiUsage() const {
  std::lock_guard lock(usageMutex_);
  return apiUsage_;
}

void Client::noteAPIUsage(const common::http::Response& response) const {
  for (const common::http::Header& header : response.headers) {
    if (!common::http::sameHeaderName(header.name, "Sforce-Limit-Info")) continue;
    if (auto usage = parseAPIUsage(header.value)) {
      std::lock_guard lock(usageMutex_);
      apiUsage_ = *usage;
    }
  }
}

bool Client::renewSession(const Session& rejected) const {
  // Requests rejected together wait here for the one renewal, then go again with its session.
  std::lock_guard renewing(renewMutex_);
  if (session().id != rejected.id) return true;
  if (renewed_ || !login_) return false;
  renewed_ = true;
  common::diag::line("[quartzline]", "session expired or invalid, logging in again");
  auto fresh = login_->logIn(loginTarget());
  if (!fresh) {
    common::diag::line("[quartzline]", "new login failed,", fresh.error());
    return false;
  }
  common::addSecret(fresh->session.id);  // the new id is as secret as the first
  std::lock_guard lock(sessionMutex_);
  session_ = std::move(fresh->session);
  return true;
}

// Every REST request the client makes is a read, an upsert by external id or a delete by id,
// which may go again after a transient fault (a record deleted already is answered
// ENTITY_IS_DELETED); an answer that says the org's allowance is spent is final.
common::http::Request Client::authenticated(RESTRequest request, const Session& session) const {
  return {.method = std::move(request.method),
          .url = std::move(request.url),
          .headers = {{"Authorization", "Bearer " + session.id}, {"Content-Type", "application/json"}},
          .body = std::move(request.body),
          .safeToRepeat = true,
          .finalAnswer = &isRequestLimitAnswer};
}

std::vector<common::Result<common::http::Response>> Client::sendRenewing(
    std::vector<RESTRequest> requests) const {
  if (allowanceSpent()) {
    return std::vector<common::Result<common::http::Response>>(requests.size(),
                                                               common::fail(ErrRequestLimitExceeded));
  }
  const Session used = session();
  std::vector<common::http::Request> sent;
  sent.reserve(requests.size());
  for (const RESTRequest& request : requests) sent.push_back(authenticated(request, used));
  auto answers = httpClient_.sendAll(sent);

  std::vector<std::size_t> expired;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (answers[i]) noteAPIUsage(*answers[i]);
    if (answers[i] && isRequestLimitAnswer(*answers[i]))
      allowanceSpent_.store(true, std::memory_order_release);
    if (isExpiredSession(answers[i])) expired.push_back(i);
  }
  if (expired.empty() || !renewSession(used)) return answers;

  // A new login may name another instance: addresses built on the old one move with it.
  const Session fresh = session();
  std::vector<common::http::Request> again;
  again.reserve(expired.size());
  for (std::size_t i : expired) {
    RESTRequest request = std::move(requests[i]);
    if (fresh.instanceURL != used.instanceURL && request.url.starts_with(used.instanceURL)) {
      request.url.replace(0, used.instanceURL.size(), fresh.instanceURL);
    }
    again.push_back(authenticated(std::move(request), fresh));
  }
  auto retried = httpClient_.sendAll(again);
  for (std::size_t k = 0; k < expired.size(); ++k) {
    if (retried[k]) noteAPIUsage(*retried[k]);
    answers[expired[k]] = std::move(retried[k]);
  }
  return answers;
}

common::Result<std::string> Client::httpRequest(std::string_view method, std::string url,
                                                std::optional<std::string> body) const {
  std::vector<RESTRequest> one;
  one.push_back({std::string(method), std::move(url), std::move(body)});
  return restAnswer(std::move(sendRenewing(std::move(one)).front()));
}

std::vector<common::Result<std::string>> Client::httpRequests(std::vector<RESTRequest> requests) const {
  std::vector<common::Result<std::string>> answers;
  answers.reserve(requests.size());
  for (auto& response : sendRenewing(std::move(requests))) answers.push_back(restAnswer(std::move(response)));
  return answers;
}

std::string Client::makeURL(std::string_view path) const {
  std::string version = apiVersion_;
  std::erase(version, 'v');
  // The instance address is read at this moment; if a renewal changes it before sending ends,
  // sendRenewing adjusts the result.
  return fmt::format("{}/services/data/v{}/{}", instanceURL(), version, path);
}

quartzline::SObject Client::SObject(std::optional<std::string> typeName) const {
  quartzline::SObject record;
  record.setClient(this);
  if (typeName) record.setType(std::move(*typeName));
  return record;
}

namespace {

// The "records" member, read by the common rules beside QueryResult's scalar members.
// NOLINTNEXTLINE(bugprone-exception-escape): the check takes the JSON value's members for throwing ones
struct QueryRecords {
  nlohmann::ordered_json Records;

  static constexpr auto fields() {
    return std::tuple{common::json::field("Records", "records", &QueryRecords::Records)};
  }
};

}  // namespace

common::Result<QueryResult> decodeQueryPage(std::string_view body, const Client* session) {
  auto document = common::json::parse(body);
  if (!document) return common::fail(std::move(document.error()));
  QueryResult page;
  if (auto decoded = common::json::decodeValue(*document, page); !decoded) {
    return common::fail(std::move(decoded.error()));
  }
  QueryRecords records;
  if (auto decoded = common::json::decodeValue(*document, records); !decoded) {
    return common::fail(std::move(decoded.error()));
  }
  // Null is also the member's initial value, so a page without a list is valid and keeps its
  // scalar members.
  if (records.Records.is_null()) return page;
  if (!records.Records.is_array()) {
    return common::fail("json: cannot decode {} into the records list", records.Records.type_name());
  }
  page.Records.reserve(records.Records.size());
  for (const auto& element : records.Records) {
    // A null element is no record: skipping it keeps every record of the page bound to a session.
    if (element.is_null()) continue;
    if (!element.is_object()) {
      return common::fail("json: cannot decode {} into a record", element.type_name());
    }
    page.Records.emplace_back(mappingFromJSON(element));
  }
  for (auto& record : page.Records) record.setClient(session);
  return page;
}

common::Result<QueryResult> Client::Query(std::string_view q) const {
  const Session current = session();
  if (current.id.empty()) return common::fail(ErrAuthentication);
  // A next-page path is already encoded and includes its version, so it is only joined to the
  // instance address; other text is escaped as a query parameter.
  const std::string url = q.starts_with("/services/data")
                              ? current.instanceURL + std::string(q)
                              : fmt::format("{}/services/data/v{}/query?q={}", current.instanceURL,
                                            apiVersion_, common::queryEscape(q));
  auto body = httpRequest("GET", url, std::nullopt);
  if (!body) {
    common::diag::line("[quartzline]", "HTTP GET request failed:", url);
    return common::fail(std::move(body.error()));
  }
  return decodeQueryPage(*body, this);
}

}  // namespace quartzline
