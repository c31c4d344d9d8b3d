#include "salesforce/asset_delete.hpp"

#include <algorithm>

#include "common/log.hpp"
#include "quartzline/collections.hpp"
#include "salesforce/client.hpp"

namespace salesforce {

DeleteOutcome DeleteAssets(std::span<const std::string> recordIDs, const std::function<bool()>& keepGoing) {
  DeleteOutcome outcome;
  for (std::size_t at = 0; at < recordIDs.size(); at += quartzline::kCollectionLimit) {
    if (keepGoing && !keepGoing()) break;
    const auto ids = recordIDs.subspan(at, std::min(quartzline::kCollectionLimit, recordIDs.size() - at));
    for (quartzline::CollectionOutcome& one : quartzline::DeleteCollection(*client, ids)) {
      if (one.success) {
        ++outcome.deleted;
        continue;
      }
      common::diag::line("[quartzline]", "delete of", one.id, "failed,", one.error);
      outcome.failed.push_back({std::move(one.id), std::move(one.error)});
    }
  }
  return outcome;
}

}  // namespace salesforce
