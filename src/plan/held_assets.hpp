// The assets Salesforce holds, by device GUID, as a run compares them with what it would
// write. For an org's whole fleet only a digest of each record is kept (16 bytes an asset);
// a dry run also keeps the values, to show what a write would change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plan/asset_values.hpp"

namespace plan {

// A device's GUID as the run matches it with an asset's Device_Guid__c: Salesforce matches an
// external id without regard to ASCII letter case, so a device whose GUID differs from its
// record's only in case is that record's device.
std::string deviceKey(std::string_view deviceGUID);

enum class AssetVerdict { New, Unchanged, Changed };

class HeldAssets {
 public:
  explicit HeldAssets(bool keepValues) : keepValues_(keepValues) {}

  void add(std::string_view deviceGUID, AssetValues values);
  // Call once every record is added, before the first judge.
  void seal();

  // Whether a write of `wanted` for the device would create its record, change it, or leave
  // it as it is. A device held twice is unchanged only when both records hold these values.
  // GUIDs match as Salesforce matches external ids: without regard to ASCII letter case.
  AssetVerdict judge(std::string_view deviceGUID, const AssetValues& wanted) const;
  // The values held for the device; nullptr when they are not kept or there is no record.
  const AssetValues* values(std::string_view deviceGUID) const;

  std::size_t size() const { return digests_.size(); }
  bool keepsValues() const { return keepValues_; }

 private:
  bool keepValues_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> digests_;  // (GUID's digest, values' digest)
  std::unordered_map<std::string, AssetValues> values_;
};

}  // namespace plan
