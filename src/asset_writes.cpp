/*
 * Decides for each offered agent whether its asset is skipped, unchanged, written or planned, and
 * keeps the run's counters in step with that decision. The held records are read once beforehand
 * and serve as the comparison. Real writes go through a collection that reports each outcome back
 * to written, while a dry run only records steps and requests in the plan. After the last offer,
 * finish must be called to deal with a partly filled collection.
 */
#include "asset_writes.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "quartzline/collections.hpp"
#include "salesforce/asset_fields.hpp"
#include "salesforce/assets.hpp"
#include "salesforce/client.hpp"
#include "salesforce/query_pages.hpp"

namespace larkbridge {

plan::HeldAssets readHeldAssets(bool keepValues, std::vector<FailedRecord>& failures) {
  plan::HeldAssets held(keepValues);
  const auto read = salesforce::queryEachPage(salesforce::kAssetObject, salesforce::heldAssetsQuery(),
                                              [&held](std::vector<quartzline::SObject>&& page) {
                                                for (const quartzline::SObject& record : page) {
                                                  const std::string deviceGUID =
                                                      record.StringField(salesforce::kAssetKey);
                                                  // A record without a key could not be matched to an
                                                  // agent, so it is left out.
                                                  if (!deviceGUID.empty())
                                                    held.add(deviceGUID, plan::assetValues(record.members()));
                                                }
                                              });
  if (!read) {
    common::log::error("Failed to get assets from salesforce, every asset is written : {}", read.error());
    failures.push_back({"asset list", "", 0, read.error().message()});
    // Pages read before the failure are already in `held`; starting afresh drops them, so no
    // verdict rests on a partial list.
    held = plan::HeldAssets(keepValues);
  }
  held.seal();
  return held;
}

// The outcome callback captures `this`, so the object must stay at its address while the
// collection can still report. The held assets, plan and result are not owned and must outlive it.
AssetWrites::AssetWrites(const plan::HeldAssets* held, plan::Plan* plan, const common::Timestamp& cutoff,
                         RunResult& result)
    : held_(held),
      plan_(plan),
      cutoff_(cutoff),
      result_(result),
      collection_([this](const atera::Agent& agent, const quartzline::CollectionOutcome& outcome) {
        written(agent, outcome);
      }) {}

namespace {

std::string subject(const atera::Agent& agent, const std::string& accountID) {
  return fmt::format("{} ({}, Salesforce account {})", agent.DeviceGUID, agent.MachineName, accountID);
}

}  // namespace

void AssetWrites::offer(const atera::Agent& agent, const std::string& accountID) {
  notifs::Report& report = result_.report;
  ++report.AssetsTotal;
  // Staleness is tested before the session, so a stale agent counts as a success even without one.
  // It enters the report but not the write tally.
  if (salesforce::skipOrphan(agent, cutoff_)) {
    ++report.AssetsSuccess;
    if (plan_ != nullptr) {
      plan_->step(plan::Action::Skip, plan::Kind::Asset, subject(agent, accountID), {},
                  agent.Modified.isZero() ? std::string("never seen")
                                          : fmt::format("not seen since {}", agent.Modified.printed()));
    }
    return;
  }
  const quartzline::Client* session = salesforce::client.get();
  if (session == nullptr) {  // no session: nothing can be read or written; as a failed upsert
    ++report.AssetsErrors;
    ++result_.writes.assets.failed;
    salesforce::logFailure(agent);
    return;
  }
  quartzline::SObject record = salesforce::assetRecord(*session, agent, accountID);
  const plan::AssetValues wanted = plan::assetValues(record.members());
  // Without held records the verdict is only a filler: planWrite tests held_ first and plans an
  // upsert.
  const plan::AssetVerdict verdict =
      held_ != nullptr ? held_->judge(agent.DeviceGUID, wanted) : plan::AssetVerdict::New;
  if (held_ != nullptr && verdict == plan::AssetVerdict::Unchanged) {
    ++report.AssetsSuccess;
    ++result_.writes.assets.unchanged;
    if (plan_ != nullptr) plan_->unchanged(plan::Kind::Asset);
    return;
  }
  if (plan_ != nullptr) return planWrite(agent, accountID, wanted, verdict);
  // Neither success nor error is counted here; that happens in written once the outcome is known.
  collection_.add(agent, std::move(record));
}

void AssetWrites::planWrite(const atera::Agent& agent, const std::string& accountID,
                            const plan::AssetValues& wanted, plan::AssetVerdict verdict) {
  // A planned write counts as a success because nothing is sent that could fail. The created and
  // updated tallies stay untouched.
  ++result_.report.AssetsSuccess;
  if (held_ == nullptr) {  // the full mode: one upsert each, its outcome unknown beforehand
    plan_->step(plan::Action::Upsert, plan::Kind::Asset, subject(agent, accountID),
                plan::assetChanges(wanted, nullptr));
    plan_->request(plan::WriteRequest::SalesforceUpsert);
    return;
  }
  const bool isNew = verdict == plan::AssetVerdict::New;
  // A new asset has no earlier values, so a null pointer is passed on to assetChanges.
  const plan::AssetValues* before = isNew ? nullptr : held_->values(agent.DeviceGUID);
  plan_->step(isNew ? plan::Action::Create : plan::Action::Update, plan::Kind::Asset,
              subject(agent, accountID), plan::assetChanges(wanted, before));
  // The same grouping as AssetCollection: a request for each full collection, then the rest.
  if (++plannedInCollection_ == quartzline::kCollectionLimit) {
    plan_->request(plan::WriteRequest::SalesforceCollectionsUpsert);
    plannedInCollection_ = 0;
  }
}

void AssetWrites::finish() {
  if (plan_ == nullptr) return collection_.flush();
  if (plannedInCollection_ > 0) plan_->request(plan::WriteRequest::SalesforceCollectionsUpsert);
  // The reset makes a second call plan nothing more.
  plannedInCollection_ = 0;
}

// Each outcome raises one report counter and one tally counter, which keeps the two in agreement;
// a failure is also listed under the agent's DeviceGUID.
void AssetWrites::written(const atera::Agent& agent, const quartzline::CollectionOutcome& outcome) {
  notifs::Report& report = result_.report;
  plan::Tally& tally = result_.writes.assets;
  if (outcome.success) {
    ++report.AssetsSuccess;
    ++(outcome.created ? tally.created : tally.updated);
    return;
  }
  ++report.AssetsErrors;
  ++tally.failed;
  result_.failures.push_back({"asset", agent.DeviceGUID, 0, "the Salesforce upsert failed"});
}

}  // namespace larkbridge
