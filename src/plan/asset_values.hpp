// An asset's synced fields in their normal forms, so that the record a run would send and the
// one Salesforce answers compare equal exactly when they mean the same: Salesforce answers
// numbers as 16384.0, date-times as 2024-03-05T14:05:09.000+0000 and empty text as null.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plan/change.hpp"
#include "quartzline/value.hpp"
#include "salesforce/asset_fields.hpp"

namespace plan {

// One normal form per entry of salesforce::kAssetFields, in that order.
using AssetValues = std::vector<std::string>;

// The values of a record's members: one built to be sent, or one read from a query.
AssetValues assetValues(const quartzline::Mapping& members);

// A 64-bit digest of the values, which is all a run keeps of an asset it only compares.
std::uint64_t digest(const AssetValues& values);

// The fields whose values differ (held == nullptr: every non-empty wanted value, for a new
// record); each value in double quotes.
Changes assetChanges(const AssetValues& wanted, const AssetValues* held);

}  // namespace plan
