#include "plan/held_assets.hpp"

#include <algorithm>

#include "common/ascii.hpp"

namespace plan {

std::string deviceKey(std::string_view deviceGUID) { return common::asciiLowered(deviceGUID); }

namespace {

std::uint64_t keyDigest(std::string_view deviceGUID) { return digest(AssetValues{deviceKey(deviceGUID)}); }

}  // namespace

void HeldAssets::add(std::string_view deviceGUID, AssetValues values) {
  digests_.emplace_back(keyDigest(deviceGUID), digest(values));
  if (keepValues_) values_.insert_or_assign(deviceKey(deviceGUID), std::move(values));
}

void HeldAssets::seal() { std::sort(digests_.begin(), digests_.end()); }

AssetVerdict HeldAssets::judge(std::string_view deviceGUID, const AssetValues& wanted) const {
  const std::uint64_t key = keyDigest(deviceGUID);
  auto first = std::lower_bound(digests_.begin(), digests_.end(), std::make_pair(key, std::uint64_t{0}));
  if (first == digests_.end() || first->first != key) return AssetVerdict::New;
  const std::uint64_t values = digest(wanted);
  for (auto it = first; it != digests_.end() && it->first == key; ++it) {
    if (it->second != values) return AssetVerdict::Changed;
  }
  return AssetVerdict::Unchanged;
}

const AssetValues* HeldAssets::values(std::string_view deviceGUID) const {
  auto it = values_.find(deviceKey(deviceGUID));
  return it == values_.end() ? nullptr : &it->second;
}

}  // namespace plan
