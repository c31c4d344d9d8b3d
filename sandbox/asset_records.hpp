// The Asset_Atera__c object as the fake Salesforce keeps it: its writable fields and their
// types, the checks a write goes through, and the forms Salesforce stores and answers
// values in (date-times in UTC with milliseconds, numbers as decimals).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/atera_records.hpp"

namespace sandbox {

inline constexpr std::string_view kAssetObject = "Asset_Atera__c";
inline constexpr std::string_view kAssetKey = "Device_Guid__c";

enum class AssetFieldType { Text, Number, DateTime, Reference };

struct AssetField {
  std::string_view name;
  AssetFieldType type;
};

// The fields a write may set, in the order of the object's description.
std::span<const AssetField> assetFields();

// The error of one record in a Salesforce answer: a status code, a message, the fields at fault.
struct RecordError {
  std::string statusCode;
  std::string message;
  std::vector<std::string> fields;
};

// The writable fields of `record` in the forms Salesforce keeps them, or the first problem
// (an unknown field, a value of the wrong type). Members named in `skip` are left out
// unchecked: the external id and "attributes" of a collection's record.
std::expected<Json, RecordError> storedAssetFields(const Json& record,
                                                   std::span<const std::string_view> skip = {});

// A record loaded from a data set, its known fields brought to the stored forms (a value that
// does not fit is kept as it is), in the order of orderedAsset.
Json normalisedAsset(const Json& record);

// The record's members in one order whatever order they were written in: Id, Device_Guid__c,
// the fields in the order of assetFields, then any other.
Json orderedAsset(const Json& record);

}  // namespace sandbox
