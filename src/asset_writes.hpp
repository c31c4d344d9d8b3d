// The asset pass's decision for each agent, outside the nightly full run's own pattern: in
// economy mode only an asset that differs from Salesforce's record is written, in
// collections of up to 200; a dry run plans each write instead of sending it.
#pragma once

#include <string>
#include <vector>

#include "atera/agent.hpp"
#include "common/timestamp.hpp"
#include "notifs/report.hpp"
#include "plan/held_assets.hpp"
#include "plan/plan.hpp"
#include "plan/tally.hpp"
#include "run.hpp"
#include "salesforce/asset_collection.hpp"

namespace larkbridge {

// The Asset_Atera__c records Salesforce holds, read with one paged query. When they cannot
// be read, the error is logged and kept as a failure, and every asset counts as new: a
// needless write costs a call, a missed one loses data.
plan::HeldAssets readHeldAssets(bool keepValues, std::vector<FailedRecord>& failures);

class AssetWrites {
 public:
  // `held`: the records to compare with (economy mode), or nullptr to write every fresh
  // asset one by one (the full mode's dry run). `plan`: the dry run's plan, or nullptr to write.
  AssetWrites(const plan::HeldAssets* held, plan::Plan* plan, const common::Timestamp& cutoff,
              RunResult& result);

  // One listed agent of the account's customer: skipped when stale, counted as unchanged,
  // or written (or planned).
  void offer(const atera::Agent& agent, const std::string& accountID);
  // Sends (or plans) the last, partly filled collection.
  void finish();

 private:
  void written(const atera::Agent& agent, const quartzline::CollectionOutcome& outcome);
  void planWrite(const atera::Agent& agent, const std::string& accountID, const plan::AssetValues& wanted,
                 plan::AssetVerdict verdict);

  const plan::HeldAssets* held_;
  plan::Plan* plan_;
  common::Timestamp cutoff_;
  RunResult& result_;
  salesforce::AssetCollection collection_;
  std::size_t plannedInCollection_ = 0;
};

}  // namespace larkbridge
