// The Asset_Atera__c object as the fake Salesforce keeps it: the checks a write goes through
// (the fields and their types and lengths, as the setup kit's object declares them), and the
// forms Salesforce stores and answers values in (date-times in UTC with milliseconds, numbers
// as decimals).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/atera_records.hpp"
#include "sandbox/kit_object.hpp"

namespace sandbox {

inline constexpr std::string_view kAssetObject = "Asset_Atera__c";
inline constexpr std::string_view kAssetKey = "Device_Guid__c";

// The error of one record in a Salesforce answer: a status code, a message, the fields at fault.
struct RecordError {
  std::string statusCode;
  std::string message;
  std::vector<std::string> fields;
};

// The writable fields of `record` (those of `object` but the external key) in the forms
// Salesforce keeps them, or the first problem (an unknown field, a value of the wrong type, a
// text longer than its field). Members named in `skip` are left out unchecked: the external
// id and "attributes" of a collection's record.
std::expected<Json, RecordError> storedAssetFields(const Json& record, const AssetObject& object,
                                                   std::span<const std::string_view> skip = {});

// A record loaded from a data set, its known fields brought to the stored forms (a value that
// does not fit is kept as it is), in the order of orderedAsset.
Json normalisedAsset(const Json& record, const AssetObject& object);

// The record's members in one order whatever order they were written in: Id, Device_Guid__c,
// the other fields in the order of `object`, then any other.
Json orderedAsset(const Json& record, const AssetObject& object);

}  // namespace sandbox
