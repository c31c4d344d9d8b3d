#include "run/writes/planned_writes.hpp"

#include <fmt/format.h>

#include <utility>

#include "plan/asset_values.hpp"
#include "plan/atera_records.hpp"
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

}  // namespace

PlannedWrites::PlannedWrites(plan::Plan& plan, bool compare, Ledger& ledger, std::function<bool()> keepGoing)
    : plan_(plan),
      compare_(compare),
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
  const bool update = customer.CustomerID > 0;
  const plan::Changes changes = write.held != nullptr ? plan::customerChanges(customer, *write.held)
                                                      : plan::newCustomerValues(customer);
  if (compare_ && write.held != nullptr && update && changes.empty()) return unchanged(plan::Kind::Customer);
  const std::string subject =
      update ? fmt::format("{} (Salesforce account {})", customer.CustomerID, write.accountID)
             : fmt::format("(Salesforce account {})", write.accountID);
  plan_.step(update ? plan::Action::Update : plan::Action::Create, plan::Kind::Customer, subject, changes);
  plan_.request(update ? plan::WriteRequest::AteraCustomerUpdate : plan::WriteRequest::AteraCustomerCreate);
  return {WriteOutcome::Planned, {}};
}

WriteResult PlannedWrites::contact(ContactWrite& write) {
  const atera::Contact& contact = write.contact;
  const bool update = contact.EndUserID > 0;
  const plan::Changes changes =
      write.held != nullptr ? plan::contactChanges(contact, *write.held) : plan::newContactValues(contact);
  // As economy mode: a contact found by its link holds the link already.
  const bool linkHeld = compare_ && write.foundByLink && update;
  if (linkHeld && changes.empty()) return unchanged(plan::Kind::Contact);
  const plan::Action action = write.adopted ? plan::Action::Adopt
                              : update      ? plan::Action::Update
                                            : plan::Action::Create;
  const std::string subject =
      update ? fmt::format("{} (Salesforce contact {})", contact.EndUserID, write.salesforceContactID)
             : fmt::format("(Salesforce contact {}, {})", write.salesforceContactID, customerSubject(write));
  plan_.step(action, plan::Kind::Contact, subject, changes);
  plan_.request(update ? plan::WriteRequest::AteraContactUpdate : plan::WriteRequest::AteraContactCreate);
  if (!linkHeld) plan_.request(plan::WriteRequest::AteraLinkWrite);
  return {WriteOutcome::Planned, {}};
}

WriteResult PlannedWrites::contactLeftOut(const std::string& salesforceContactID, const std::string& reason) {
  plan_.step(plan::Action::Skip, plan::Kind::Contact,
             fmt::format("(Salesforce contact {})", salesforceContactID), {}, reason);
  return {WriteOutcome::Planned, {}};
}

void PlannedWrites::beginAssets() {
  if (compare_) held_ = readHeldAssets(true, ledger_);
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
    plan_.step(plan::Action::Skip, plan::Kind::Asset, assetSubject(agent, accountID), {},
               agent.Modified.isZero() ? std::string("never seen")
                                       : fmt::format("not seen since {}", agent.Modified.printed()));
    return;
  }
  if (listed.state == ListedAsset::State::Unwritable) return;
  if (const auto earlier = collection_.withdraw(agent.DeviceGUID)) salesforce::logListedAgain(*earlier);
  quartzline::SObject& record = listed.record;
  const plan::AssetValues wanted = plan::assetValues(record.members());
  if (!held_) {  // the full mode: one upsert each, its outcome unknown beforehand
    ledger_.counted(plan::Kind::Asset, WriteOutcome::Planned);
    plan_.step(plan::Action::Upsert, plan::Kind::Asset, assetSubject(agent, accountID),
               plan::assetChanges(wanted, nullptr));
    plan_.request(plan::WriteRequest::SalesforceUpsert);
    return;
  }
  const plan::AssetVerdict verdict = held_->judge(agent.DeviceGUID, wanted);
  if (verdict == plan::AssetVerdict::Unchanged) {
    ledger_.counted(plan::Kind::Asset, WriteOutcome::Unchanged);
    plan_.unchanged(plan::Kind::Asset);
    return;
  }
  ledger_.counted(plan::Kind::Asset, WriteOutcome::Planned);
  const bool isNew = verdict == plan::AssetVerdict::New;
  plan_.step(isNew ? plan::Action::Create : plan::Action::Update, plan::Kind::Asset,
             assetSubject(agent, accountID),
             plan::assetChanges(wanted, isNew ? nullptr : held_->values(agent.DeviceGUID)));
  collection_.add(agent, std::move(record));
}

common::Status PlannedWrites::report(RunResult&) {
  plan_.finish();
  return {};
}

}  // namespace larkbridge
