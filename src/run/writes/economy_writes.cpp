#include "run/writes/economy_writes.hpp"

#include <utility>

#include "common/log.hpp"
#include "plan/asset_values.hpp"
#include "plan/verdict.hpp"
#include "run/writes/asset_reads.hpp"
#include "run/writes/listed_asset.hpp"
#include "salesforce/assets.hpp"

namespace larkbridge {

EconomyWrites::EconomyWrites(Ledger& ledger, std::function<bool()> keepGoing)
    : FullWrites(ledger, std::move(keepGoing)),
      collection_([this](const atera::Agent& agent, const quartzline::CollectionOutcome& outcome) {
        written(agent, outcome);
      }) {}

WriteResult EconomyWrites::customer(CustomerWrite& write) {
  if (plan::customerVerdict(kRule, write.customer, write.held).write == plan::Write::Leave)
    return {WriteOutcome::Unchanged, {}};
  return FullWrites::customer(write);
}

WriteResult EconomyWrites::contact(ContactWrite& write) {
  const plan::Verdict verdict = plan::contactVerdict(kRule, write.contact, write.held, write.foundByLink);
  if (verdict.write == plan::Write::Leave) return {WriteOutcome::Unchanged, {}};
  return post(write, verdict.writeLink ? atera::Link::Write : atera::Link::AlreadyHeld);
}

void EconomyWrites::beginAssets() { held_ = readHeldAssets(false, ledger_, heldAssetWatch_); }

void EconomyWrites::assets(const std::vector<atera::Agent>& agents, const std::string& accountID) {
  for (const atera::Agent& agent : agents) {
    if (!keepGoing_()) return;
    ListedAsset listed = listAsset(agent, accountID, ledger_);
    if (listed.state != ListedAsset::State::Fresh) continue;
    supersede(agent);
    quartzline::SObject& record = listed.record;
    const plan::Verdict verdict = plan::assetVerdict(kRule, held_ ? &*held_ : nullptr, agent.DeviceGUID,
                                                     plan::assetValues(record.members()));
    if (verdict.write == plan::Write::Leave) {
      ledger_.counted(plan::Kind::Asset, WriteOutcome::Unchanged);
      continue;
    }
    collection_.add(agent, std::move(record));
  }
}

void EconomyWrites::written(const atera::Agent& agent, const quartzline::CollectionOutcome& outcome) {
  if (outcome.success) {
    ledger_.counted(plan::Kind::Asset, outcome.created ? WriteOutcome::Created : WriteOutcome::Updated);
    return;
  }
  ledger_.assetFailed({RecordKind::Asset, agent.DeviceGUID, 0, outcome.error});
}

void EconomyWrites::supersede(const atera::Agent& agent) {
  if (const auto earlier = collection_.withdraw(agent.DeviceGUID)) {
    salesforce::logListedAgain(*earlier);
    ledger_.counted(plan::Kind::Asset, WriteOutcome::Skipped);
  }
}

common::Status EconomyWrites::report(RunResult& result) {
  const plan::Tallies& writes = result.writes;
  result.report.Unchanged =
      notifs::UnchangedCounts{writes.assets.unchanged, writes.customers.unchanged, writes.contacts.unchanged};
  common::log::info("Writes: {}", plan::talliesText(writes));
  return FullWrites::report(result);
}

}  // namespace larkbridge
