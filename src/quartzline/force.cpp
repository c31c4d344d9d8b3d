#include "quartzline/force.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/json/reader.hpp"
#include "common/log.hpp"
#include "common/url.hpp"
#include "quartzline/error_helpers.hpp"

namespace quartzline {

std::unique_ptr<Client> NewClient(std::string url, std::string clientID, std::string apiVersion) {
  return std::unique_ptr<Client>(new Client(std::move(url), std::move(clientID), std::move(apiVersion)));
}

Client::Client(std::string url, std::string clientID, std::string apiVersion)
    : clientID_(std::move(clientID)), apiVersion_(std::move(apiVersion)), baseURL_(std::move(url)) {
  // Only one slash is dropped: the address is the caller's, we only avoid "//services".
  if (baseURL_.ends_with('/')) baseURL_.pop_back();
}

std::string parseHost(std::string_view input) {
  auto parsed = common::parseURL(input);
  if (!parsed) return "Failed to parse URL input";
  return parsed->scheme + "://" + parsed->host;
}

namespace {

// A 2xx answer gives its body; any other status its SalesforceError.
common::Result<std::string> restAnswer(common::Result<common::http::Response> response) {
  if (!response) return common::fail(std::move(response.error()));
  if (response->status < 200 || response->status > 299) {
    return common::fail(failureStatus(response->status, response->body));
  }
  return std::move(response->body);
}

}  // namespace

common::http::Request Client::authenticated(RESTRequest request) const {
  return {.method = std::move(request.method),
          .url = std::move(request.url),
          .headers = {{"Authorization", "Bearer " + sessionID_}, {"Content-Type", "application/json"}},
          .body = std::move(request.body)};
}

common::Result<std::string> Client::httpRequest(std::string_view method, std::string url,
                                                std::optional<std::string> body) const {
  return restAnswer(httpClient_.send(authenticated({std::string(method), std::move(url), std::move(body)})));
}

std::vector<common::Result<std::string>> Client::httpRequests(std::vector<RESTRequest> requests) const {
  std::vector<common::http::Request> sent;
  sent.reserve(requests.size());
  for (RESTRequest& request : requests) sent.push_back(authenticated(std::move(request)));
  std::vector<common::Result<std::string>> answers;
  answers.reserve(sent.size());
  for (auto& response : httpClient_.sendAll(sent)) answers.push_back(restAnswer(std::move(response)));
  return answers;
}

std::string Client::makeURL(std::string_view path) const {
  std::string version = apiVersion_;
  std::erase(version, 'v');
  return fmt::format("{}/services/data/v{}/{}", instanceURL_, version, path);
}

quartzline::SObject Client::SObject(std::optional<std::string> typeName) const {
  quartzline::SObject record;
  record.setClient(this);
  if (typeName) record.setType(std::move(*typeName));
  return record;
}

namespace {

// The "records" member, read by the common rules beside QueryResult's scalar members.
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
  if (sessionID_.empty()) return common::fail(ErrAuthentication);
  const std::string url =
      q.starts_with("/services/data")
          ? instanceURL_ + std::string(q)
          : fmt::format("{}/services/data/v{}/query?q={}", instanceURL_, apiVersion_, common::queryEscape(q));
  auto body = httpRequest("GET", url, std::nullopt);
  if (!body) {
    common::diag::line("[quartzline]", "HTTP GET request failed:", url);
    return common::fail(std::move(body.error()));
  }
  return decodeQueryPage(*body, this);
}

}  // namespace quartzline
