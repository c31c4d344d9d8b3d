#include "quartzline/collections.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "common/ascii.hpp"
#include "common/json/fields.hpp"
#include "common/json/reader.hpp"
#include "quartzline/force.hpp"

namespace quartzline {
namespace {

struct RecordError {
  std::string StatusCode;
  std::string Message;
  std::vector<std::string> Fields;

  static constexpr auto fields() {
    using common::json::field;
    return std::tuple{field("StatusCode", "statusCode", &RecordError::StatusCode),
                      field("Message", "message", &RecordError::Message),
                      field("Fields", "fields", &RecordError::Fields)};
  }
};

struct RecordResult {
  std::string ID;
  bool Success = false;
  bool Created = false;
  std::vector<RecordError> Errors;

  static constexpr auto fields() {
    using common::json::field;
    return std::tuple{field("ID", "id", &RecordResult::ID),
                      field("Success", "success", &RecordResult::Success),
                      field("Created", "created", &RecordResult::Created),
                      field("Errors", "errors", &RecordResult::Errors)};
  }
};

std::vector<CollectionOutcome> allFailed(std::size_t count, const std::string& error) {
  CollectionOutcome failed;
  failed.error = error;
  return std::vector<CollectionOutcome>(count, failed);
}

// The record as the collection carries it: what its own upsert sends, plus its type and its
// external identifier, which the single upsert gives in its address instead.
common::Status appendRecord(std::string& body, const SObject& record) {
  Mapping members = record.makeCopy();
  members.insert_or_assign(record.ExternalIDFieldName(), Value(record.ExternalID()));
  auto attributes = std::make_shared<Mapping>();
  attributes->emplace("type", Value(record.Type()));
  members.insert_or_assign("attributes", Value(MappingRef(std::move(attributes))));
  return appendMappingJSON(body, members);
}

std::string recordErrors(const RecordResult& result) {
  if (result.Errors.empty()) return "unsuccessful";
  std::string text;
  for (const RecordError& error : result.Errors) {
    if (!text.empty()) text += "; ";
    text += fmt::format("{}: {}", error.StatusCode, error.Message);
  }
  return text;
}

// Salesforce ids are letters and digits: nothing in them needs escaping in a query.
bool plainID(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), common::isAsciiAlphanumeric);
}

bool onlyAlreadyDeleted(const RecordResult& result) {
  return !result.Errors.empty() &&
         std::all_of(result.Errors.begin(), result.Errors.end(),
                     [](const RecordError& e) { return e.StatusCode == "ENTITY_IS_DELETED"; });
}

// The results of a collection's answer, one for each record sent (`sent`: their indices in
// `outcomes`). When the answer failed, cannot be read or does not fit, each record sent gets
// that error and there are none.
template <class Answer>
std::optional<std::vector<RecordResult>> sentResults(const Answer& answer,
                                                     const std::vector<std::size_t>& sent,
                                                     std::vector<CollectionOutcome>& outcomes) {
  const auto failSent = [&](const std::string& error) {
    for (std::size_t i : sent) outcomes[i].error = error;
    return std::nullopt;
  };
  if (!answer) return failSent(answer.error().message());
  std::vector<RecordResult> results;
  if (auto decoded = common::json::decode(*answer, results); !decoded) {
    return failSent(fmt::format("failed to parse response, {}", decoded.error().message()));
  }
  if (results.size() != sent.size()) {
    return failSent(fmt::format("{} results for {} records", results.size(), sent.size()));
  }
  return results;
}

}  // namespace

std::vector<CollectionOutcome> DeleteCollection(const Client& session, std::span<const std::string> ids) {
  if (ids.empty()) return {};
  if (ids.size() > kCollectionLimit) {
    return allFailed(ids.size(),
                     fmt::format("{} records in one collection, at most {}", ids.size(), kCollectionLimit));
  }
  std::vector<CollectionOutcome> outcomes(ids.size());
  std::vector<std::size_t> sent;
  std::string list;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    outcomes[i].id = ids[i];
    if (!plainID(ids[i])) {
      outcomes[i].error = fmt::format("record {} has no Salesforce id", i + 1);
      continue;
    }
    if (!list.empty()) list += ',';
    list += ids[i];
    sent.push_back(i);
  }
  if (sent.empty()) return outcomes;
  auto answer = session.httpRequest(
      "DELETE", session.makeURL("composite/sobjects?ids=" + list + "&allOrNone=false"), std::nullopt);
  auto results = sentResults(answer, sent, outcomes);
  if (!results) return outcomes;
  for (std::size_t k = 0; k < results->size(); ++k) {
    const RecordResult& result = (*results)[k];
    CollectionOutcome& outcome = outcomes[sent[k]];
    outcome.success = result.Success || onlyAlreadyDeleted(result);
    if (!outcome.success) outcome.error = recordErrors(result);
  }
  return outcomes;
}

std::vector<CollectionOutcome> UpsertCollection(std::span<const SObject> records) {
  if (records.empty()) return {};
  if (records.size() > kCollectionLimit) {
    return allFailed(records.size(), fmt::format("{} records in one collection, at most {}", records.size(),
                                                 kCollectionLimit));
  }
  const SObject& first = records.front();
  const Client* session = first.client();
  if (session == nullptr || first.Type().empty() || first.ExternalIDFieldName().empty()) {
    return allFailed(records.size(), "required fields are missing");
  }
  // A record that cannot be sent fails alone, before the request is built; the rest go.
  std::vector<CollectionOutcome> outcomes(records.size());
  std::vector<std::size_t> sent;  // the index of each record in the request
  std::string body = R"({"allOrNone":false,"records":[)";
  for (std::size_t i = 0; i < records.size(); ++i) {
    const SObject& record = records[i];
    if (record.client() != session || record.Type() != first.Type() ||
        record.ExternalIDFieldName() != first.ExternalIDFieldName() || record.ExternalID().empty()) {
      outcomes[i].error = fmt::format("record {} does not fit the collection", i + 1);
      continue;
    }
    std::string element;
    if (auto appended = appendRecord(element, record); !appended) {
      outcomes[i].error =
          fmt::format("failed to convert sobject {} to json, {}", i + 1, appended.error().message());
      continue;
    }
    if (!sent.empty()) body += ',';
    body += element;
    sent.push_back(i);
  }
  if (sent.empty()) return outcomes;
  body += "]}";

  const std::string path = fmt::format("composite/sobjects/{}/{}", first.Type(), first.ExternalIDFieldName());
  std::vector<RESTRequest> request;
  request.push_back({.method = "PATCH", .url = session->makeURL(path), .body = std::move(body)});
  auto answer = std::move(session->httpRequests(std::move(request)).front());
  auto results = sentResults(answer, sent, outcomes);
  if (!results) return outcomes;
  for (std::size_t k = 0; k < results->size(); ++k) {
    RecordResult& result = (*results)[k];
    const bool success = result.Success && !result.ID.empty();
    outcomes[sent[k]] = {.success = success,
                         .created = success && result.Created,
                         .id = std::move(result.ID),
                         .error = success ? std::string() : recordErrors(result)};
  }
  return outcomes;
}

}  // namespace quartzline
