#include "run/writes/listed_asset.hpp"

#include <utility>

#include "salesforce/assets.hpp"
#include "salesforce/client.hpp"
#include "salesforce/vars.hpp"

namespace larkbridge {

ListedAsset listAsset(const atera::Agent& agent, const std::string& accountID, Ledger& ledger) {
  ledger.listed(plan::Kind::Asset);
  if (auto stale = salesforce::skipOrphan(agent, salesforce::orphansDate)) {
    ledger.counted(plan::Kind::Asset, WriteOutcome::Skipped);
    return {ListedAsset::State::Stale, {}, std::move(*stale)};
  }
  const quartzline::Client* session = salesforce::client.get();
  if (session == nullptr) {  // no session: nothing can be read or written; as a failed upsert
    ledger.counted(plan::Kind::Asset, WriteOutcome::Failed);
    salesforce::logFailure(agent);
    return {ListedAsset::State::Unwritable, {}, {}};
  }
  return {ListedAsset::State::Fresh, salesforce::assetRecord(*session, agent, accountID), {}};
}

}  // namespace larkbridge
