/*
 * Pages through the assets held in Salesforce and indexes them by device GUID, giving back a
 * fresh, unfilled index when the read is stopped or fails, though only a failure reaches the
 * ledger.
 */
#include "run/writes/asset_reads.hpp"

#include <string>
#include <vector>

#include "common/log.hpp"
#include "plan/asset_values.hpp"
#include "quartzline/sobject.hpp"
#include "safety/stop.hpp"
#include "salesforce/asset_fields.hpp"
#include "salesforce/client.hpp"
#include "salesforce/query_pages.hpp"

namespace larkbridge {

plan::HeldAssets readHeldAssets(bool keepValues, Ledger& ledger, const HeldAssetWatch& watch) {
  plan::HeldAssets held(keepValues);
  const auto read = salesforce::queryEachPage(salesforce::kAssetObject, salesforce::heldAssetsQuery(),
                                              [&held, &watch](std::vector<quartzline::SObject>&& page) {
                                                for (const quartzline::SObject& record : page) {
                                                  // The watch, when set, sees a record before the key
                                                  // check, so also one without a device GUID, which
                                                  // the index then leaves out.
                                                  if (watch) watch(record);
                                                  const std::string deviceGUID =
                                                      record.StringField(salesforce::kAssetKey);
                                                  if (!deviceGUID.empty())
                                                    held.add(deviceGUID, plan::assetValues(record.members()));
                                                }
                                              });
  if (!read && stopRequested()) return plan::HeldAssets(keepValues);  // a stop, not a failure
  if (!read) {
    // A spent allowance is said once, at the run's end.
    if (!salesforce::AllowanceSpent())
      common::log::error("Failed to get assets from salesforce, every asset is written : {}", read.error());
    ledger.keep({RecordKind::AssetList, "", 0, read.error().message()});
    // Pages read before the failure are already in the index: if the third fails, the first two
    // are dropped here, so that no asset is judged against a partial listing.
    held = plan::HeldAssets(keepValues);
  }
  held.seal();
  return held;
}

}  // namespace larkbridge
