// The asset upsert: one customer's Atera agents written into Salesforce as
// "Asset_Atera__c" records, keyed by "Device_Guid__c", at most five at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "atera/agent.hpp"
#include "common/timestamp.hpp"
#include "quartzline/force.hpp"
#include "quartzline/sobject.hpp"

namespace salesforce {

// An agent whose upsert failed: its device GUID and why (Salesforce's error).
struct FailedUpsert {
  std::string deviceGUID;
  std::string cause;
};

// How an upsert of agents went: the agents upserted or skipped as stale, and those whose
// upsert failed, each with why, in the order given.
struct UpsertOutcome {
  std::int64_t succeeded = 0;
  std::vector<FailedUpsert> failed;
};

// Upserts every agent on the session `client`, linked to the account AccountID, skipping
// those not modified since orphansDate. Every agent lands in the outcome once, as succeeded
// (upserted or skipped) or failed (each logged with the whole agent); a failure is counted,
// never returned. The agents go in batches of five consecutive ones, each batch's upserts in
// flight together from the calling thread; a batch starts when the one before it has been
// answered whole. When `keepGoing` is given and answers false before a batch, the agents
// from that batch on are left out of the outcome and nothing more is sent.
// Each device is listed at most once in `agents` (the run decides which listing of a device
// it writes, plan/device_listings.hpp): two upserts of one device in flight together could
// land in either order.
UpsertOutcome Upsert(const std::vector<atera::Agent>& agents, const std::string& AccountID,
                     const std::function<bool()>& keepGoing = {});

// Why the agent is stale, the one rule of every mode: "never seen" when it was never
// modified, "not seen since <Modified, printed>" when modified before the cutoff; nothing when
// it is fresh. A stale agent is not written.
std::optional<std::string> staleness(const atera::Agent& agent, const common::Timestamp& cutoff);

// The agent's staleness, with a debug line saying that a stale agent is skipped.
std::optional<std::string> skipOrphan(const atera::Agent& agent, const common::Timestamp& cutoff);

// The debug line of a device's listing left out for its winning one in the same run.
void logListedAgain(const atera::Agent& earlier);

// The error line of an agent whose upsert failed: "failed upsert for" and the whole agent.
void logFailure(const atera::Agent& agent) noexcept;

// The asset record of one agent, linked to the account AccountID and bound to the session.
quartzline::SObject assetRecord(const quartzline::Client& session, const atera::Agent& agent,
                                const std::string& AccountID);

// Upsert with an explicit staleness cutoff in place of orphansDate.
UpsertOutcome upsertWithCutoff(const std::vector<atera::Agent>& agents, const std::string& AccountID,
                               const common::Timestamp& cutoff, const std::function<bool()>& keepGoing = {});

}  // namespace salesforce
