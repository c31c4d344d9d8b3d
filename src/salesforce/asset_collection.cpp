#include "salesforce/asset_collection.hpp"

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "salesforce/assets.hpp"
#include "salesforce/client.hpp"

namespace salesforce {

AssetCollection::AssetCollection(OnWritten onWritten, Send send)
    : onWritten_(std::move(onWritten)), send_(std::move(send)) {
  if (!send_)
    send_ = [](std::span<const quartzline::SObject> records) {
      return quartzline::UpsertCollection(records);
    };
}

void AssetCollection::add(const atera::Agent& agent, quartzline::SObject record) {
  // A record without a GUID is no device's: it fails alone when sent.
  if (!agent.DeviceGUID.empty()) pending_[common::asciiLowered(agent.DeviceGUID)] = agents_.size();
  agents_.push_back(agent);
  records_.push_back(std::move(record));
  if (records_.size() == quartzline::kCollectionLimit) flush();
}

std::optional<atera::Agent> AssetCollection::withdraw(std::string_view deviceGUID) {
  if (deviceGUID.empty()) return std::nullopt;
  const auto found = pending_.find(common::asciiLowered(deviceGUID));
  if (found == pending_.end()) return std::nullopt;
  const std::size_t at = found->second;
  atera::Agent agent = std::move(agents_[at]);
  agents_.erase(agents_.begin() + static_cast<std::ptrdiff_t>(at));
  records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(at));
  pending_.erase(found);
  for (auto& [guid, place] : pending_) {
    if (place > at) --place;
  }
  return agent;
}

void AssetCollection::flush() {
  if (records_.empty()) return;
  std::vector<quartzline::CollectionOutcome> outcomes;
  try {
    outcomes = send_(records_);
  } catch (const std::exception& e) {  // a failure of the whole collection fails each asset in it
    quartzline::CollectionOutcome failed;
    failed.error = e.what();
    outcomes.assign(records_.size(), failed);
  }
  // A spent allowance fails every record at once: the run says it in one line.
  const bool refused = AllowanceSpent();
  for (std::size_t i = 0; i < agents_.size(); ++i) {
    const quartzline::CollectionOutcome& outcome = outcomes[i];
    if (!outcome.success && refused) {
      countRefusedAsset();
    } else if (!outcome.success) {
      common::diag::line("[quartzline]", "upsert of", agents_[i].DeviceGUID, "failed,", outcome.error);
      logFailure(agents_[i]);
    }
    onWritten_(agents_[i], outcome);
  }
  agents_.clear();
  records_.clear();
  pending_.clear();
}

}  // namespace salesforce
