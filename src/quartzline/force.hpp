// One Salesforce session: its login (quartzline/login.hpp: SOAP password, client credentials
// or JWT bearer), authenticated REST requests, SOQL queries page by page, and records bound
// to the session.
//
// A Client is set up by its login, which runs once before any other use; after that its
// const operations may run on several threads at once. Two things change behind them, each
// under a lock of its own: the session, which a REST request answered 401 INVALID_SESSION_ID
// renews once in the client's life by logging in again with the same login, and the API
// usage that Salesforce reports on its answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.hpp"
#include "common/http.hpp"
#include "common/json/fields.hpp"
#include "quartzline/login.hpp"
#include "quartzline/rest_request.hpp"
#include "quartzline/sobject.hpp"

namespace quartzline {

// One page of a query answer. Records are filled beside the field table: they are
// dynamic records, not a typed member.
struct QueryResult {
  std::int64_t TotalSize = 0;
  bool Done = false;
  std::string NextRecordsURL;
  std::vector<quartzline::SObject> Records;

  static constexpr auto fields() {
    return std::tuple{common::json::field("TotalSize", "totalSize", &QueryResult::TotalSize),
                      common::json::field("Done", "done", &QueryResult::Done),
                      common::json::field("NextRecordsURL", "nextRecordsUrl", &QueryResult::NextRecordsURL)};
  }
};

// The org's API usage as Salesforce reports it in "Sforce-Limit-Info: api-usage=USED/LIMIT":
// the calls made in the last 24 hours and the org's limit.
struct APIUsage {
  std::int64_t used = 0;
  std::int64_t limit = 0;

  bool operator==(const APIUsage&) const = default;
};

// The api-usage item of a "Sforce-Limit-Info" value ("api-usage=18/15000", possibly among
// other items such as "per-app-api-usage=...", separated by ";" or ",", blanks around them
// allowed); nothing when it holds none, a malformed one, or one whose limit is 0.
std::optional<APIUsage> parseAPIUsage(std::string_view headerValue);

class Client {
 public:
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Logs in on baseURL with `login`. On success stores the session identifier, the instance
  // address and the user (empty for the OAuth flows), and keeps the login for the one
  // renewal; on failure changes nothing.
  common::Status LogIn(std::shared_ptr<const Login> login);
  // LogIn with the SOAP partner API's password login.
  common::Status LoginPassword(std::string_view username, std::string_view password, std::string_view token);
  // LogIn with the OAuth 2.0 client-credentials flow on baseURL's token endpoint (a My
  // Domain address).
  common::Status LoginClientCredentials(std::string_view clientID, std::string_view clientSecret);

  // Sends an authenticated REST request; gives the body of a 2xx answer. A failure status
  // gives a SalesforceError (and its two diagnostic lines). An answer 401 INVALID_SESSION_ID
  // renews the session (see renewSession) and repeats the request once with the new one.
  common::Result<std::string> httpRequest(std::string_view method, std::string url,
                                          std::optional<std::string> body) const;
  // Sends the requests together from this thread and returns when all are answered: one
  // result per request, in order, each as httpRequest gives it.
  std::vector<common::Result<std::string>> httpRequests(std::vector<RESTRequest> requests) const;
  // instanceURL + "/services/data/v" + version without any "v" + "/" + path.
  std::string makeURL(std::string_view path) const;

  // One page of a SOQL query, or of a "nextRecordsUrl" path of an earlier page. Every
  // record gets this session under "__client__". ErrAuthentication before a login.
  common::Result<QueryResult> Query(std::string_view q) const;

  // An empty record bound to this session, of the given object type when one is given.
  quartzline::SObject SObject(std::optional<std::string> typeName = std::nullopt) const;

  // The last API usage an answer of this session reported; nothing before the first.
  std::optional<APIUsage> apiUsage() const;
  // Whether Salesforce answered a request of this session with REQUEST_LIMIT_EXCEEDED; from
  // then on every request fails at once with ErrRequestLimitExceeded, without being sent.
  bool allowanceSpent() const { return allowanceSpent_.load(std::memory_order_acquire); }

  // Copies: a renewal may replace them at any time.
  std::string sessionID() const;
  std::string instanceURL() const;
  const User& user() const { return user_; }
  const std::string& clientID() const { return clientID_; }
  const std::string& apiVersion() const { return apiVersion_; }
  const std::string& baseURL() const { return baseURL_; }

 private:
  friend std::unique_ptr<Client> NewClient(std::string url, std::string clientID, std::string apiVersion);
  Client(std::string url, std::string clientID, std::string apiVersion);

  Session session() const;
  LoginTarget loginTarget() const { return {httpClient_, baseURL_, apiVersion_, clientID_}; }

  common::http::Request authenticated(RESTRequest request, const Session& session) const;
  // Sends the requests with the current session; those answered 401 INVALID_SESSION_ID go
  // once more, together, when renewSession allows it. Notes the API usage of every answer.
  std::vector<common::Result<common::http::Response>> sendRenewing(std::vector<RESTRequest> requests) const;
  // Called for an answer 401 INVALID_SESSION_ID to a request sent with `rejected`. True when
  // the request may go again with the current session: another request has renewed it
  // already, or this call logged in again, which happens once in the client's life. False
  // when that one renewal is spent or its login failed.
  bool renewSession(const Session& rejected) const;
  void noteAPIUsage(const common::http::Response& response) const;

  User user_;
  std::string clientID_;
  std::string apiVersion_;
  std::string baseURL_;
  common::http::Client httpClient_;

  mutable std::mutex sessionMutex_;     // guards session_
  mutable Session session_;             // a renewal replaces it
  std::shared_ptr<const Login> login_;  // set by the login; guarded by renewMutex_
  mutable std::mutex renewMutex_;       // one renewal at a time; guards renewed_
  mutable bool renewed_ = false;
  mutable std::mutex usageMutex_;  // guards apiUsage_
  mutable std::optional<APIUsage> apiUsage_;
  mutable std::atomic<bool> allowanceSpent_{false};
};

// A session that has not logged in. One trailing "/" of url is dropped.
std::unique_ptr<Client> NewClient(std::string url, std::string clientID, std::string apiVersion);

// One query page from an answer body, every record bound to `session`. Fails when the body
// is not one well-formed JSON object of the page's shape.
common::Result<QueryResult> decodeQueryPage(std::string_view body, const Client* session);

// "scheme://host[:port]" of an address; "Failed to parse URL input" when it does not parse.
std::string parseHost(std::string_view input);

}  // namespace quartzline
