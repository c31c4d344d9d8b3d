#include "salesforce/assets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <vector>

#include "common/json/printer.hpp"
#include "common/log.hpp"
#include "quartzline/error_helpers.hpp"
#include "quartzline/force.hpp"
#include "salesforce/asset_fields.hpp"
#include "salesforce/client.hpp"
#include "salesforce/vars.hpp"

namespace salesforce {
namespace {

// Requests in flight to Salesforce are bounded by the size of a batch.
constexpr std::size_t kBatchSize = 5;

// How one agent of a batch went: upserted or skipped, or failed, with why when it is known.
struct AgentOutcome {
  bool succeeded = false;
  std::string cause;
};

// Upserts one batch: orphans are skipped; the other agents' upserts are in flight together,
// on this thread, and the call returns when the last of them is answered. Each agent's
// outcome goes to its place in `outcomes` as soon as it is known.
void upsertBatch(std::span<const atera::Agent> batch, const std::string& accountID,
                 const common::Timestamp& cutoff, std::vector<AgentOutcome>& outcomes) {
  const quartzline::Client* session = client.get();
  std::vector<quartzline::SObject> records;
  std::vector<std::size_t> upsertedAgents;  // the agent of each record
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const atera::Agent& agent = batch[i];
    if (skipOrphan(agent, cutoff)) {
      outcomes[i].succeeded = true;
    } else if (session != nullptr) {
      records.push_back(assetRecord(*session, agent, accountID));
      upsertedAgents.push_back(i);
    } else {
      outcomes[i].cause = "no Salesforce session";
    }
  }
  std::vector<std::string> recordCauses;
  const std::vector<quartzline::SObject*> upserted = quartzline::UpsertAll(records, &recordCauses);
  for (std::size_t k = 0; k < upserted.size(); ++k) {
    outcomes[upsertedAgents[k]] = {upserted[k] != nullptr, std::move(recordCauses[k])};
  }
}

}  // namespace

std::optional<std::string> staleness(const atera::Agent& agent, const common::Timestamp& cutoff) {
  if (agent.Modified.isZero()) return "never seen";
  if (agent.Modified.before(cutoff)) return fmt::format("not seen since {}", agent.Modified.printed());
  return std::nullopt;
}

std::optional<std::string> skipOrphan(const atera::Agent& agent, const common::Timestamp& cutoff) {
  std::optional<std::string> stale = staleness(agent, cutoff);
  if (!stale) return stale;
  const common::log::RecordScope record("asset", agent.DeviceGUID);
  common::log::debug("skipping orphan agent {} (Last Modified: {})", agent.MachineName,
                     agent.Modified.printed());
  return stale;
}

void logListedAgain(const atera::Agent& earlier) {
  const common::log::RecordScope record("asset", earlier.DeviceGUID);
  common::log::debug(
      "skipping agent {} (device {}): the device is listed again, its later listing is written",
      earlier.MachineName, earlier.DeviceGUID);
}

void logFailure(const atera::Agent& agent) noexcept {
  try {
    const common::log::RecordScope record("asset", agent.DeviceGUID);
    common::log::error("failed upsert for\n{}", common::json::printed(agent));
  } catch (...) {  // a line that cannot be written changes no count
  }
}

quartzline::SObject assetRecord(const quartzline::Client& session, const atera::Agent& agent,
                                const std::string& AccountID) {
  auto asset = session.SObject(std::string(kAssetObject));
  asset.Set("ExternalIDField", std::string(kAssetKey));
  asset.Set(std::string(kAssetKey), agent.DeviceGUID);
  for (const AssetField& field : kAssetFields)
    asset.Set(std::string(field.name), field.value(agent, AccountID));
  return asset;
}

UpsertOutcome upsertWithCutoff(const std::vector<atera::Agent>& agents, const std::string& AccountID,
                               const common::Timestamp& cutoff, const std::function<bool()>& keepGoing) {
  UpsertOutcome outcome;
  const std::span<const atera::Agent> all(agents);
  for (std::size_t first = 0; first < all.size(); first += kBatchSize) {
    if (keepGoing && !keepGoing()) break;
    const auto batch = all.subspan(first, std::min(kBatchSize, all.size() - first));
    std::vector<AgentOutcome> outcomes(batch.size());
    // Once the org's allowance is spent nothing is sent: the batch's fresh agents fail as
    // their upserts would.
    const bool spentBefore = AllowanceSpent();
    try {
      if (spentBefore) {
        for (std::size_t i = 0; i < batch.size(); ++i)
          outcomes[i].succeeded = skipOrphan(batch[i], cutoff).has_value();
      } else {
        upsertBatch(batch, AccountID, cutoff, outcomes);
      }
    } catch (const std::exception& e) {  // whatever was cut short counts as failed; nothing escapes the pass
      for (AgentOutcome& one : outcomes) {
        if (!one.succeeded && one.cause.empty()) one.cause = e.what();
      }
    }
    const bool refused = AllowanceSpent();
    // Every agent lands in exactly one count, and its failure is logged after its batch, but
    // for an allowance spent, which the run says once for all of them.
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (outcomes[i].succeeded) {
        ++outcome.succeeded;
        continue;
      }
      if (refused) {
        countRefusedAsset();
      } else {
        logFailure(batch[i]);
      }
      std::string cause = std::move(outcomes[i].cause);
      if (cause.empty())
        cause = refused ? quartzline::ErrRequestLimitExceeded.message() : "the upsert failed";
      outcome.failed.push_back({batch[i].DeviceGUID, std::move(cause)});
    }
  }
  return outcome;
}

UpsertOutcome Upsert(const std::vector<atera::Agent>& agents, const std::string& AccountID,
                     const std::function<bool()>& keepGoing) {
  return upsertWithCutoff(agents, AccountID, orphansDate, keepGoing);
}

}  // namespace salesforce
