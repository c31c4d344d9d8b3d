// What a run does with each record its passes decide on. One policy is chosen per run:
// write every record (full), write what differs from what the services hold (economy), or
// put every write in the dry run's plan. The passes never ask which.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "atera/agent.hpp"
#include "atera/contact.hpp"
#include "atera/customer.hpp"
#include "plan/plan.hpp"
#include "quartzline/sobject.hpp"
#include "run/ledger.hpp"
#include "settings.hpp"

namespace larkbridge {

struct WriteResult {
  WriteOutcome outcome = WriteOutcome::Failed;
  std::string cause;  // why it failed
};

// An account's customer as the pass built it, and the linked customer Atera holds, if any.
struct CustomerWrite {
  const std::string& accountID;
  atera::Customer& customer;  // its write may change it (its number, its creation date)
  const atera::Customer* held;
};

// A Salesforce contact's Atera contact as the pass built it, and the Atera contact it stands
// for: the one found by its link, the one adopted by its e-mail address, or none (a creation).
struct ContactWrite {
  const std::string& salesforceContactID;
  const std::string& accountID;  // the account whose customer it goes to
  atera::Contact& contact;
  const atera::Contact* held;
  bool foundByLink = false;  // `held` holds the link already
  bool adopted = false;
};

// What a policy needs the passes to read beside the records.
struct PolicyReads {
  bool clientContactsAtOnce = false;  // every client account's contacts in one query
  bool cheapestAgentListing = false;  // the listing of every agent when it takes fewer requests
  bool heldAssets = false;            // the Asset_Atera__c records Salesforce holds, before the agents
};

// Sees each asset record a policy reads of those Salesforce holds.
using HeldAssetWatch = std::function<void(const quartzline::SObject&)>;

class WritePolicy {
 public:
  virtual ~WritePolicy() = default;

  virtual PolicyReads reads() const = 0;
  // Who else sees the held assets the policy reads, if it reads them (reads().heldAssets).
  void watchHeldAssets(HeldAssetWatch watch) { heldAssetWatch_ = std::move(watch); }

  virtual WriteResult customer(CustomerWrite& write) = 0;
  virtual WriteResult contact(ContactWrite& write) = 0;
  // A contact the run does not create, to avoid a duplicate or because Atera would refuse it.
  virtual WriteResult contactLeftOut(const std::string& salesforceContactID, const std::string& reason) = 0;

  // Before the first agent: what the asset writes compare with, when they compare.
  virtual void beginAssets() {}
  // Consecutive listed agents of one account's customer; each is counted in the ledger.
  virtual void assets(const std::vector<atera::Agent>& agents, const std::string& accountID) = 0;
  // After the last agent of a pass that was not stopped: what the asset writes still hold.
  virtual void finishAssets() {}

  // The end of the run's writes: the report, or the plan's closing lines. Fails when the
  // report could not be sent at all (a refusal is logged and is no failure).
  virtual common::Status report(RunResult& result) = 0;

 protected:
  HeldAssetWatch heldAssetWatch_;
};

}  // namespace larkbridge
