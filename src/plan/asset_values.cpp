#include "plan/asset_values.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>

#include "common/json/printer.hpp"
#include "common/timestamp.hpp"

namespace plan {
namespace {

using salesforce::AssetFieldType;

// A date-time as one instant in UTC. Salesforce writes its offset without a colon
// ("+0000"), which RFC 3339 wants; text that still does not parse stays as it is.
std::string normalDateTime(const std::string& text) {
  const std::size_t n = text.size();
  const bool offsetWithoutColon =
      n > 5 && (text[n - 5] == '+' || text[n - 5] == '-') && text.find(':', n - 5) == std::string::npos;
  std::string rfc3339;
  if (offsetWithoutColon) {
    rfc3339.reserve(n + 1);
    rfc3339.append(text, 0, n - 2);
    rfc3339.push_back(':');
    rfc3339.append(text, n - 2, 2);
  } else {
    rfc3339 = text;
  }
  auto parsed = common::Timestamp::parseRFC3339(rfc3339);
  if (!parsed) return text;
  auto utc = common::Timestamp::fromUnix(parsed->unixSeconds(), parsed->nanos(), 0, "UTC").formatRFC3339();
  if (utc) return std::move(*utc);
  return text;
}

// A number as an integer when it is one (16384.0 and 16384 alike), else its shortest form.
std::string normalNumber(double value) {
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9007199254740992.0) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  return common::json::printedDouble(value);
}

std::string normalForm(const quartzline::Value& value, AssetFieldType type) {
  if (std::holds_alternative<std::monostate>(value)) return {};
  if (const auto* text = std::get_if<std::string>(&value)) {
    return type == AssetFieldType::DateTime ? normalDateTime(*text) : *text;
  }
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return std::to_string(*integer);
  }
  if (const auto* number = std::get_if<double>(&value)) return normalNumber(*number);
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
  // Lists and nested records are no value of these fields: a form that never matches a
  // written value, so that the record is rewritten.
  return "(unexpected value)";
}

void hashBytes(std::uint64_t& hash, std::string_view bytes) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
}

// In double quotes with JSON's escapes, as the Atera records' values are shown.
std::string jsonQuoted(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

AssetValues assetValues(const quartzline::Mapping& members) {
  AssetValues values;
  values.reserve(salesforce::kAssetFields.size());
  for (const salesforce::AssetField& field : salesforce::kAssetFields) {
    auto it = members.find(field.name);
    values.push_back(it == members.end() ? std::string() : normalForm(it->second, field.type));
  }
  return values;
}

std::uint64_t digest(const AssetValues& values) {
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (const std::string& value : values) {
    // The length first, so that no two lists of values run together into the same bytes.
    hashBytes(hash, std::to_string(value.size()));
    hashBytes(hash, ":");
    hashBytes(hash, value);
  }
  return hash;
}

Changes assetChanges(const AssetValues& wanted, const AssetValues* held) {
  Changes changes;
  for (std::size_t i = 0; i < wanted.size() && i < salesforce::kAssetFields.size(); ++i) {
    const std::string before = held != nullptr && i < held->size() ? (*held)[i] : std::string();
    if (held != nullptr ? before == wanted[i] : wanted[i].empty()) continue;
    changes.push_back({std::string(salesforce::kAssetFields[i].name),
                       held != nullptr ? jsonQuoted(before) : std::string(), jsonQuoted(wanted[i])});
  }
  return changes;
}

}  // namespace plan
