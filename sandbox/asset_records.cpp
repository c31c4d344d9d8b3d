#include "sandbox/asset_records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "sandbox/time_text.hpp"

namespace sandbox {

namespace {

constexpr std::array<AssetField, 13> kAssetFields = {{
    {"Name", AssetFieldType::Text},
    {"Machine_Name__c", AssetFieldType::Text},
    {"App_View_Url__c", AssetFieldType::Text},
    {"Current_Logged_Users__c", AssetFieldType::Text},
    {"Derniere_connexion_agent__c", AssetFieldType::DateTime},
    {"Memory__c", AssetFieldType::Number},
    {"OS__c", AssetFieldType::Text},
    {"OS_Type__c", AssetFieldType::Text},
    {"Processor__c", AssetFieldType::Text},
    {"Vendor__c", AssetFieldType::Text},
    {"Vendor_Brand_Model__c", AssetFieldType::Text},
    {"Vendor_Serial_Number__c", AssetFieldType::Text},
    {"Account__c", AssetFieldType::Reference},
}};

const AssetField* findField(std::string_view name) {
  const auto it = std::find_if(kAssetFields.begin(), kAssetFields.end(),
                               [&](const AssetField& f) { return f.name == name; });
  return it == kAssetFields.end() ? nullptr : &*it;
}

// The stored form of a value of `type`, or nothing when the value does not fit the type.
std::optional<Json> storedValue(AssetFieldType type, const Json& value) {
  if (value.is_null()) return Json(nullptr);
  switch (type) {
    case AssetFieldType::Text:
    case AssetFieldType::Reference:
      if (value.is_string()) return value;
      break;
    case AssetFieldType::Number:
      if (value.is_number()) return Json(value.get<double>());
      break;
    case AssetFieldType::DateTime:
      if (!value.is_string()) break;
      if (value.get_ref<const std::string&>().empty()) return Json(nullptr);
      if (const auto parsed = parseDateTime(value.get_ref<const std::string&>()))
        return Json(salesforceDateTime(parsed->when));
      break;
  }
  return std::nullopt;
}

}  // namespace

std::span<const AssetField> assetFields() { return kAssetFields; }

std::expected<Json, RecordError> storedAssetFields(const Json& record,
                                                   std::span<const std::string_view> skip) {
  Json out = Json::object();
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (std::find(skip.begin(), skip.end(), it.key()) != skip.end()) continue;
    const AssetField* field = findField(it.key());
    if (field == nullptr) {
      return std::unexpected(
          RecordError{"INVALID_FIELD",
                      fmt::format("No such column '{}' on sobject of type {}", it.key(), kAssetObject),
                      {}});
    }
    auto stored = storedValue(field->type, *it);
    if (!stored) {
      return std::unexpected(
          RecordError{"JSON_PARSER_ERROR",
                      fmt::format("{}: value not of required type: {}", it.key(), it->dump()),
                      {it.key()}});
    }
    out[it.key()] = std::move(*stored);
  }
  return out;
}

Json normalisedAsset(const Json& record) {
  Json out = record;
  for (const AssetField& field : kAssetFields) {
    const auto it = out.find(std::string(field.name));
    if (it == out.end()) continue;
    if (auto stored = storedValue(field.type, *it)) *it = std::move(*stored);
  }
  return orderedAsset(out);
}

Json orderedAsset(const Json& record) {
  Json out = Json::object();
  const auto take = [&](std::string_view name) {
    if (const auto it = record.find(std::string(name)); it != record.end()) out[it.key()] = *it;
  };
  take("Id");
  take(kAssetKey);
  for (const AssetField& field : kAssetFields) take(field.name);
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (!out.contains(it.key())) out[it.key()] = *it;
  }
  return out;
}

}  // namespace sandbox
