#include "run/writes/planned_writes.hpp"

#include <fmt/format.h>

#include <utility>

#include "plan/asset_values.hpp"
#include "plan/verdict.hpp"
#include "run/writes/asset_reads.hpp"
#include "run/writes/listed_asset.hpp"
#include "salesforce/assets.hpp"

namespace larkbridge {
namespace {

std::string assetSubject(const atera::Agent& agent, const std::string& accountID) {
  return fmt::format("{} ({}, Salesforce account {})", agent.DeviceGUID, agent.MachineName, accountID);
}

// The customer a new contact goes to, as the plan names it: one the run would create has no
// number yet.
std::string customerSubject(const ContactWrite& write) {
  if (write.contact.CustomerID > 0) return fmt::format("customer {}", write.contact.CustomerID);
  return fmt::format("new customer for Salesforce account {}", write.accountID);
}

plan::Action action(const plan::Verdict& verdict) {
  switch (verdict.write) {
    case plan::Write::Create:
      return plan::Action::Create;
    case plan::Write::Update:
      return plan::Action::Update;
    case plan::Write::Upsert:
    case plan::Write::Leave:  // never planned as a step
      break;
  }
  return plan::Action::Upsert;
}

}  // namespace

PlannedWrites::PlannedWrites(plan::Plan& plan, plan::Rule rule, Ledger& ledger,
                             std::function<bool()> keepGoing)
    : plan_(plan),
      rule_(rule),
      ledger_(ledger),
      keepGoing_(std::move(keepGoing)),
      collection_([](const atera::Agent&, const quartzline::CollectionOutcome&) {},
                  [this](std::span<const quartzline::SObject> records) {
                    plan_.request(plan::WriteRequest::SalesforceCollectionsUpsert);
                    quartzline::CollectionOutcome planned;
                    planned.success = true;
                    return std::vector<quartzline::CollectionOutcome>(records.size(), planned);
                  }) {}

WriteResult PlannedWrites::unchanged(plan::Kind kind) {
  plan_.unchanged(kind);
  return {WriteOutcome::Unchanged, {}};
}

WriteResult PlannedWrites::customer(CustomerWrite& write) {
  const atera::Customer& customer = write.customer;
  const plan::Verdict verdict = plan::customerVerdict(rule_, customer, write.held);
  if (verdict.write == plan::Write::Leave) return unchanged(plan::Kind::Customer);
  const bool update = verdict.write == plan::Write::Update;
  const std::string subject =
      update ? fmt::format("{} (Salesforce account {})", customer.CustomerID, write.accountID)
             : fmt::format("(Salesforce account {})", write.accountID);
  plan_.step(action(verdict), plan::Kind::Customer, subject, verdict.changes);
  plan_.request(update ? plan::WriteRequest::AteraCustomerUpdate : plan::WriteRequest::AteraCustomerCreate);
  return {WriteOutcome::Planned, {}};
}

WriteResult PlannedWrites::contact(ContactWrite& write) {
  const atera::Contact& contact = write.contact;
  const plan::Verdict verdict = plan::contactVerdict(rule_, contact, write.held, write.foundByLink);
  if (verdict.write == plan::Write::Leave) return unchanged(plan::Kind::Contact);
  const bool update = verdict.write == plan::Write::Update;
  const std::string subject =
      update ? fmt::format("{} (Salesforce contact {})", contact.EndUserID, write.salesforceContactID)
             : fmt::format("(Salesforce contact {}, {})", write.salesforceContactID, customerSubject(write));
  plan_.step(write.adopted ? plan::Action::Adopt : action(verdict), plan::Kind::Contact, subject,
             verdict.changes);
  plan_.request(update ? plan::WriteRequest::AteraContactUpdate : plan::WriteRequest::AteraContactCreate);
  if (verdict.writeLink) plan_.request(plan::WriteRequest::AteraLinkWrite);
  return {WriteOutcome::Planned, {}};
}

WriteResult PlannedWrites::contactLeftOut(const std::string& salesforceContactID, const std::string& reason) {
  plan_.step(plan::Action::Skip, plan::Kind::Contact,
             fmt::format("(Salesforce contact {})", salesforceContactID), {}, reason);
  return {WriteOutcome::Planned, {}};
}

void PlannedWrites::beginAssets() {
  if (plan::compares(rule_)) held_ = readHeldAssets(true, ledger_, heldAssetWatch_);
}

void PlannedWrites::assets(const std::vector<atera::Agent>& agents, const std::string& accountID) {
  for (const atera::Agent& agent : agents) {
    if (!keepGoing_()) return;
    asset(agent, accountID);
  }
}

void PlannedWrites::asset(const atera::Agent& agent, const std::string& accountID) {
  ListedAsset listed = listAsset(agent, accountID, ledger_);
  if (listed.state == ListedAsset::State::Stale) {
    plan_.step(plan::Action::Skip, plan::Kind::Asset, assetSubject(agent, accountID), {}, listed.staleness);
    return;
  }
  if (listed.state == ListedAsset::State::Unwritable) return;
  if (const auto earlier = collection_.withdraw(agent.DeviceGUID)) salesforce::logListedAgain(*earlier);
  quartzline::SObject& record = listed.record;
  const plan::Verdict verdict = plan::assetVerdict(rule_, held_ ? &*held_ : nullptr, agent.DeviceGUID,
                                                   plan::assetValues(record.members()));
  if (verdict.write == plan::Write::Leave) {
    ledger_.counted(plan::Kind::Asset, WriteOutcome::Unchanged);
    plan_.unchanged(plan::Kind::Asset);
    return;
  }
  ledger_.counted(plan::Kind::Asset, WriteOutcome::Planned);
  plan_.step(action(verdict), plan::Kind::Asset, assetSubject(agent, accountID), verdict.changes);
  // The full mode upserts each asset on its own; economy mode sends them in collections.
  if (verdict.write == plan::Write::Upsert) {
    plan_.request(plan::WriteRequest::SalesforceUpsert);
  } else {
    collection_.add(agent, std::move(record));
  }
}

common::Status PlannedWrites::report(RunResult&) {
  plan_.finish();
  return {};
}

}  // namespace larkbridge
