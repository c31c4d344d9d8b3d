// One Salesforce session: the SOAP password login or the OAuth client-credentials login,
// authenticated REST requests, SOQL queries page by page, and records bound to the session.
//
// A Client is changed only by its login, which runs once before any other use; after that
// it is only read, so its const operations may run on several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.hpp"
#include "common/http.hpp"
#include "common/json/fields.hpp"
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

// The logged-in user; nothing in the program reads it.
struct User {
  std::string id;
  std::string name;
  std::string fullName;
  std::string email;
};

class Client {
 public:
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Logs in through the SOAP partner API. On success stores the session identifier, the
  // instance address and the user; on failure changes nothing.
  common::Status LoginPassword(std::string_view username, std::string_view password, std::string_view token);
  // Logs in with the OAuth 2.0 client-credentials flow on baseURL's token endpoint (a My
  // Domain address). On success the access token becomes the session identifier, the
  // answer's instance address the instance address, and the user is left empty; on failure
  // nothing changes. Neither the secret nor a token reaches a diagnostic line or the error.
  common::Status LoginClientCredentials(std::string_view clientID, std::string_view clientSecret);

  // Sends an authenticated REST request; gives the body of a 2xx answer. A failure status
  // gives a SalesforceError (and its two diagnostic lines).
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

  const std::string& sessionID() const { return sessionID_; }
  const User& user() const { return user_; }
  const std::string& clientID() const { return clientID_; }
  const std::string& apiVersion() const { return apiVersion_; }
  const std::string& baseURL() const { return baseURL_; }
  const std::string& instanceURL() const { return instanceURL_; }

 private:
  friend std::unique_ptr<Client> NewClient(std::string url, std::string clientID, std::string apiVersion);
  Client(std::string url, std::string clientID, std::string apiVersion);

  common::http::Request authenticated(RESTRequest request) const;

  std::string sessionID_;
  User user_;
  std::string clientID_;
  std::string apiVersion_;
  std::string baseURL_;
  std::string instanceURL_;
  common::http::Client httpClient_;
};

// A session that has not logged in. One trailing "/" of url is dropped.
std::unique_ptr<Client> NewClient(std::string url, std::string clientID, std::string apiVersion);

// One query page from an answer body, every record bound to `session`. Fails when the body
// is not one well-formed JSON object of the page's shape.
common::Result<QueryResult> decodeQueryPage(std::string_view body, const Client* session);

// "scheme://host[:port]" of an address; "Failed to parse URL input" when it does not parse.
std::string parseHost(std::string_view input);

}  // namespace quartzline
