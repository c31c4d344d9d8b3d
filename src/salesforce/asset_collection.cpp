#include "salesforce/asset_collection.hpp"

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
  agents_.push_back(agent);
  records_.push_back(std::move(record));
  if (records_.size() == quartzline::kCollectionLimit) flush();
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
}

}  // namespace salesforce
