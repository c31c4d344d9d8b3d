#include "quartzline/sobject.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "common/json/reader.hpp"
#include "common/log.hpp"
#include "common/url.hpp"
#include "quartzline/force.hpp"

namespace quartzline {

namespace {

constexpr std::string_view clientKey = "__client__";
constexpr std::string_view attributesKey = "attributes";
constexpr std::string_view idKey = "Id";
constexpr std::string_view externalIDFieldKey = "ExternalIDField";

// The decoded upsert answer.
struct respVal {
  std::string ID;
  bool Success = false;

  static constexpr auto fields() {
    return std::tuple{common::json::field("ID", "id", &respVal::ID),
                      common::json::field("Success", "success", &respVal::Success)};
  }
};

bool isBlacklisted(std::string_view name) {
  return std::ranges::find(BlacklistedUpdateFields, name) != BlacklistedUpdateFields.end();
}

}  // namespace

void SObject::Set(std::string key, Value value) {
  members_.insert_or_assign(std::move(key), std::move(value));
}

const Value* SObject::InterfaceField(std::string_view key) const {
  const auto found = members_.find(key);
  return found == members_.end() ? nullptr : &found->second;
}

std::string SObject::StringField(std::string_view key) const {
  const Value* value = InterfaceField(key);
  const auto* text = value ? std::get_if<std::string>(value) : nullptr;
  return text ? *text : std::string{};
}

std::string SObject::ID() const { return StringField(idKey); }

void SObject::setID(std::string id) { Set(std::string(idKey), std::move(id)); }

const Client* SObject::client() const {
  const Value* value = InterfaceField(clientKey);
  const auto* session = value ? std::get_if<const Client*>(value) : nullptr;
  return session ? *session : nullptr;
}

void SObject::setClient(const Client* client) { Set(std::string(clientKey), client); }

std::string SObject::ExternalIDFieldName() const { return StringField(externalIDFieldKey); }

std::string SObject::ExternalID() const { return StringField(ExternalIDFieldName()); }

std::optional<SObjectAttributes> SObject::AttributesField() const {
  const Value* value = InterfaceField(attributesKey);
  if (value == nullptr) return std::nullopt;
  if (const auto* attributes = std::get_if<SObjectAttributes>(value)) return *attributes;
  const auto* mapping = std::get_if<MappingRef>(value);
  if (mapping == nullptr || *mapping == nullptr) return std::nullopt;
  auto textOf = [&](std::string_view name) {
    const auto found = (*mapping)->find(name);
    if (found == (*mapping)->end()) return std::string{};
    const auto* text = std::get_if<std::string>(&found->second);
    return text ? *text : std::string{};
  };
  return SObjectAttributes{.Type = textOf("type"), .URL = textOf("url")};
}

std::string SObject::Type() const {
  auto attributes = AttributesField();
  return attributes ? attributes->Type : std::string{};
}

void SObject::setType(std::string typeName) {
  SObjectAttributes attributes;
  if (const Value* value = InterfaceField(attributesKey)) {
    if (const auto* existing = std::get_if<SObjectAttributes>(value)) attributes = *existing;
  }
  attributes.Type = std::move(typeName);
  Set(std::string(attributesKey), std::move(attributes));
}

Mapping SObject::makeCopy() const {
  const std::string externalIDField = ExternalIDFieldName();
  Mapping copy;
  for (const auto& [name, value] : members_) {
    if (name == clientKey || name == attributesKey || name == idKey || name == externalIDFieldKey ||
        name == externalIDField || isBlacklisted(name)) {
      continue;
    }
    copy.emplace(name, value);
  }
  return copy;
}

common::Status SObject::setIDFromResponseData(std::string_view data) {
  respVal answer;
  if (auto decoded = common::json::decode(data, answer); !decoded) {
    common::diag::line("[quartzline]", "failed to process response data,", decoded.error());
    return decoded;
  }
  if (answer.Success && !answer.ID.empty()) {
    setID(std::move(answer.ID));
    return {};
  }
  common::diag::line("[quartzline]", "unsuccessful");
  return common::fail("request was unsuccessful");
}

std::optional<RESTRequest> SObject::upsertRequest(std::string* cause) const {
  const Client* session = client();
  if (Type().empty() || session == nullptr || ExternalIDFieldName().empty() || ExternalID().empty()) {
    common::diag::line("[quartzline]", "required fields are missing");
    if (cause != nullptr) *cause = "required fields are missing";
    return std::nullopt;
  }
  std::string body;
  if (auto encoded = appendMappingJSON(body, makeCopy()); !encoded) {
    common::diag::line("[quartzline]", "failed to convert sobject to json,", encoded.error());
    if (cause != nullptr) *cause = "failed to convert sobject to json, " + encoded.error().message();
    return std::nullopt;
  }
  const std::string path = fmt::format("sobjects/{}/{}/{}", Type(), ExternalIDFieldName(),
                                       common::pathSegmentEscape(ExternalID()));
  return RESTRequest{.method = "PATCH", .url = session->makeURL(path), .body = std::move(body)};
}

SObject* SObject::upsertAnswered(const common::Result<std::string>& answer, std::string* cause) {
  if (!answer) {
    common::diag::line("[quartzline]", "failed to process http request,", answer.error());
    if (cause != nullptr) *cause = answer.error().message();
    return nullptr;
  }
  if (answer->empty()) return this;
  if (auto parsed = setIDFromResponseData(*answer); !parsed) {
    common::diag::line("[quartzline]", "failed to parse response,", parsed.error());
    if (cause != nullptr) *cause = "failed to parse response, " + parsed.error().message();
    return nullptr;
  }
  return this;
}

SObject* SObject::Upsert() {
  auto request = upsertRequest();
  if (!request) return nullptr;
  return upsertAnswered(
      client()->httpRequest(request->method, std::move(request->url), std::move(request->body)));
}

std::vector<SObject*> UpsertAll(std::span<SObject> records, std::vector<std::string>* causes) {
  std::vector<SObject*> upserted(records.size(), nullptr);
  if (causes != nullptr) causes->assign(records.size(), std::string());
  const auto causeOf = [causes](std::size_t i) { return causes == nullptr ? nullptr : &(*causes)[i]; };
  std::vector<std::optional<RESTRequest>> requests;
  requests.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) requests.push_back(records[i].upsertRequest(causeOf(i)));
  // Each record goes through its own session; the records of one session go together.
  for (std::size_t first = 0; first < records.size(); ++first) {
    if (!requests[first]) continue;
    const Client* session = records[first].client();
    std::vector<std::size_t> members;
    std::vector<RESTRequest> batch;
    for (std::size_t i = first; i < records.size(); ++i) {
      if (requests[i] && records[i].client() == session) {
        members.push_back(i);
        batch.push_back(std::move(*requests[i]));
        requests[i].reset();
      }
    }
    auto answers = session->httpRequests(std::move(batch));
    for (std::size_t k = 0; k < members.size(); ++k) {
      upserted[members[k]] = records[members[k]].upsertAnswered(answers[k], causeOf(members[k]));
    }
  }
  return upserted;
}

}  // namespace quartzline
