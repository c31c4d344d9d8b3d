#include "sandbox/asset_records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "sandbox/time_text.hpp"

namespace sandbox {

namespace {

// The fields a record may set: the external key is the upsert's address, never its body's.
const AssetField* writableField(const AssetObject& object, std::string_view name) {
  return name == kAssetKey ? nullptr : object.find(name);
}

// Characters, as Salesforce counts a text's length: UTF-8 sequences, not bytes.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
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

std::expected<Json, RecordError> storedAssetFields(const Json& record, const AssetObject& object,
                                                   std::span<const std::string_view> skip) {
  Json out = Json::object();
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (std::find(skip.begin(), skip.end(), it.key()) != skip.end()) continue;
    const AssetField* field = writableField(object, it.key());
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
    if (field->length > 0 && stored->is_string() &&
        characters(stored->get_ref<const std::string&>()) > field->length) {
      return std::unexpected(RecordError{"STRING_TOO_LONG",
                                         fmt::format("{}: data value too large: {} (max length={})", it.key(),
                                                     stored->get<std::string>(), field->length),
                                         {it.key()}});
    }
    out[it.key()] = std::move(*stored);
  }
  return out;
}

Json normalisedAsset(const Json& record, const AssetObject& object) {
  Json out = record;
  for (const AssetField& field : object.fields) {
    const auto it = out.find(std::string(field.name));
    if (it == out.end()) continue;
    if (auto stored = storedValue(field.type, *it)) *it = std::move(*stored);
  }
  return orderedAsset(out, object);
}

Json orderedAsset(const Json& record, const AssetObject& object) {
  Json out = Json::object();
  const auto take = [&](std::string_view name) {
    if (const auto it = record.find(std::string(name)); it != record.end()) out[it.key()] = *it;
  };
  take("Id");
  take(kAssetKey);
  for (const AssetField& field : object.fields) take(field.name);
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (!out.contains(it.key())) out[it.key()] = *it;
  }
  return out;
}

}  // namespace sandbox
