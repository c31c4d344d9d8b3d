// The run frame owns the run's safety: it checks the stop request between records, never
// within one, and it is the one place where a failed record is logged and kept.
#include "run.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "asset_writes.hpp"
#include "atera/agent.hpp"
#include "atera/contact.hpp"
#include "atera/customer.hpp"
#include "common/duration.hpp"
#include "common/http.hpp"
#include "common/http_counts.hpp"
#include "common/log.hpp"
#include "plan/atera_records.hpp"
#include "salesforce/accounts.hpp"
#include "salesforce/assets.hpp"
#include "salesforce/client.hpp"
#include "salesforce/contacts.hpp"
#include "salesforce/vars.hpp"
#include "summary.hpp"
#include "sync_mode.hpp"

namespace larkbridge {

namespace {

// The Atera customer for an account: Salesforce's values, with what only Atera knows
// (its number, creation date, notes, logo, position) kept from the linked customer.
atera::Customer buildCustomer(const std::string& accountID, const salesforce::Account& account,
                              const atera::Customer* linked) {
  atera::Customer c;
  c.CustomerName = account.Name;
  c.BusinessNumber = accountID;
  c.Address = account.BillingStreet;
  c.City = account.BillingCity;
  c.State = account.BillingState;
  c.Country = account.BillingCountry;
  c.Phone = account.Phone;
  c.Links = account.Website;
  c.ZipCodeStr = account.BillingPostalCode;
  if (linked != nullptr) {
    c.CustomerID = linked->CustomerID;
    c.CreatedOn = linked->CreatedOn;
    c.Notes = linked->Notes;
    c.Logo = linked->Logo;
    c.Longitude = linked->Longitude;
    c.Latitude = linked->Latitude;
  }
  return c;
}

// The Atera contact for a Salesforce contact, always under the customer of its current
// account; the linked contact gives only what Salesforce does not hold.
atera::Contact buildContact(const salesforce::Contact& sfContact, const atera::Customer& customer,
                            const atera::Contact* linked) {
  atera::Contact c;
  c.CustomerID = customer.CustomerID;
  c.CustomerName = customer.CustomerName;
  c.Firstname = sfContact.FirstName;
  c.Lastname = sfContact.LastName;
  c.JobTitle = sfContact.Title;
  c.Email = sfContact.Email;
  c.Phone = sfContact.Phone;
  c.MobilePhone = sfContact.MobilePhone;
  if (linked != nullptr) {
    c.EndUserID = linked->EndUserID;
    c.IsContactPerson = linked->IsContactPerson;
    c.InIgnoreMode = linked->InIgnoreMode;
    c.CreatedOn = linked->CreatedOn;
  }
  return c;
}

template <class Map>
const typename Map::mapped_type* find(const Map& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// An e-mail address as contacts are matched by it: without surrounding blanks, in lower case.
std::string emailKey(std::string_view email) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!email.empty() && blank(email.front())) email.remove_prefix(1);
  while (!email.empty() && blank(email.back())) email.remove_suffix(1);
  std::string key(email);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

std::string numbers(const std::vector<std::int64_t>& list) {
  std::string out;
  for (std::int64_t n : list) {
    if (!out.empty()) out += ", ";
    out += std::to_string(n);
  }
  return out;
}

// The Atera contacts that are not linked to a Salesforce contact, seen from the contacts a
// run may create: the ones it could adopt, by customer, and the customers for which a link
// could not be read, where any creation could duplicate a contact that is in fact linked.
class UnlinkedContacts {
 public:
  explicit UnlinkedContacts(atera::ContactListing& listing) {
    for (atera::Contact& contact : listing.unlinked) {
      byCustomer_[contact.CustomerID].push_back(std::move(contact));
    }
    for (const atera::Contact& contact : listing.unreadable) {
      unreadable_[contact.CustomerID].push_back(contact.EndUserID);
    }
  }

  // The contacts of the customer whose link could not be read; empty when there are none.
  const std::vector<std::int64_t>* unreadableLinks(std::int64_t customerID) const {
    auto it = unreadable_.find(customerID);
    return it == unreadable_.end() ? nullptr : &it->second;
  }

  // The unlinked contacts of the customer with this e-mail address (none for an empty one).
  std::vector<const atera::Contact*> withEmail(std::int64_t customerID, std::string_view email) const {
    std::vector<const atera::Contact*> found;
    const std::string key = emailKey(email);
    auto it = byCustomer_.find(customerID);
    if (key.empty() || it == byCustomer_.end()) return found;
    for (const atera::Contact& contact : it->second) {
      if (emailKey(contact.Email) == key) found.push_back(&contact);
    }
    return found;
  }

  // Takes an adopted contact out, so that no other Salesforce contact adopts it too.
  atera::Contact take(const atera::Contact* adopted) {
    auto& list = byCustomer_[adopted->CustomerID];
    auto it = std::find_if(list.begin(), list.end(), [&](const atera::Contact& c) { return &c == adopted; });
    atera::Contact contact = std::move(*it);
    list.erase(it);
    return contact;
  }

 private:
  std::unordered_map<std::int64_t, std::vector<atera::Contact>> byCustomer_;
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> unreadable_;
};

// Every client account's contacts, by account; a failure ends the run as the other listings'
// failures do. Nothing when the read was cut short by a stop request.
std::unordered_map<std::string, salesforce::ContactList> readClientContacts() {
  auto read = salesforce::GetClientContacts();
  if (!read && !stopRequested())
    common::log::fatal("Failed to get contacts from salesforce : {}", read.error());
  return read ? std::move(*read) : std::unordered_map<std::string, salesforce::ContactList>();
}

class Run {
 public:
  Run(const common::Timestamp& start, plan::Plan* plan) : plan_(plan), economy_(Mode == SyncMode::Economy) {
    result_.report.AppName = "larkbridge";
    result_.report.BeginAt = start;
  }

  RunResult finish(const common::Timestamp& start);
  // The result so far, for a fatal end's summary.
  const RunResult& result() const { return result_; }
  // The account and contact pass; nothing when it was stopped before its reads were done.
  std::optional<atera::CustomerList> accountAndContactPass();
  void assetPass(const atera::CustomerList& ateraCustomers);

 private:
  bool stopping() {
    if (!result_.interruption) result_.interruption = stopRequested();
    return result_.interruption.has_value();
  }
  void recordFailure(FailedRecord failure);
  void notCreated(const std::string& salesforceContactID, std::string reason);
  void writeCustomer(const std::string& accountID, atera::Customer& customer, const atera::Customer* held);
  void writeContacts(const std::string& accountID, const atera::Customer& customer,
                     const atera::ContactList& linked, UnlinkedContacts& unlinked,
                     const salesforce::ContactList* contacts);
  void writeContact(const std::string& salesforceContactID, const salesforce::Contact& sfContact,
                    const atera::Customer& customer, const atera::ContactList& linked,
                    UnlinkedContacts& unlinked);
  void economyAssetPass(const atera::CustomerList& ateraCustomers);
  void plannedFullAssetPass(const atera::CustomerList& ateraCustomers);

  RunResult result_;
  plan::Plan* plan_;  // the dry run's plan; nullptr for a run that writes
  bool economy_;
};

// Every failed customer or contact write, and every contact not created to avoid a
// duplicate, goes through here: one error line naming the record, and the record kept in
// the run's result.
void Run::recordFailure(FailedRecord failure) {
  const bool customer = failure.kind == "customer";
  std::string atera;
  if (failure.ateraNumber > 0) atera = fmt::format(" (Atera {} {})", failure.kind, failure.ateraNumber);
  common::log::error("Failed to write {} for Salesforce {} {}{}: {}", failure.kind,
                     customer ? "account" : "contact", failure.salesforceID, atera, failure.cause);
  result_.failures.push_back(std::move(failure));
}

// A contact left out to avoid a duplicate or because Atera would refuse it: a failure of
// the run, or in a dry run a step of the plan.
void Run::notCreated(const std::string& salesforceContactID, std::string reason) {
  if (plan_ != nullptr) {
    plan_->step(plan::Action::Skip, plan::Kind::Contact,
                fmt::format("(Salesforce contact {})", salesforceContactID), {}, reason);
    return;
  }
  ++result_.report.ContactsErrors;
  ++result_.writes.contacts.failed;
  recordFailure({"contact", salesforceContactID, 0, std::move(reason)});
}

void Run::writeCustomer(const std::string& accountID, atera::Customer& customer,
                        const atera::Customer* held) {
  notifs::Report& report = result_.report;
  plan::Tally& tally = result_.writes.customers;
  const bool update = customer.CustomerID > 0;
  plan::Changes changes;
  if (economy_ || plan_ != nullptr) {
    changes = held != nullptr ? plan::customerChanges(customer, *held) : plan::newCustomerValues(customer);
  }
  if (economy_ && held != nullptr && update && changes.empty()) {
    ++report.CustomersSuccess;
    ++tally.unchanged;
    if (plan_ != nullptr) plan_->unchanged(plan::Kind::Customer);
    return;
  }
  if (plan_ != nullptr) {
    const std::string subject =
        update ? fmt::format("{} (Salesforce account {})", customer.CustomerID, accountID)
               : fmt::format("(Salesforce account {})", accountID);
    plan_->step(update ? plan::Action::Update : plan::Action::Create, plan::Kind::Customer, subject, changes);
    plan_->request(update ? plan::WriteRequest::AteraCustomerUpdate
                          : plan::WriteRequest::AteraCustomerCreate);
    ++report.CustomersSuccess;
    return;
  }
  if (auto posted = atera::Post(customer); posted) {
    ++report.CustomersSuccess;
    ++(update ? tally.updated : tally.created);
  } else {
    ++report.CustomersErrors;
    ++tally.failed;
    recordFailure({"customer", accountID, customer.CustomerID, posted.error().message()});
  }
}

void Run::writeContact(const std::string& salesforceContactID, const salesforce::Contact& sfContact,
                       const atera::Customer& customer, const atera::ContactList& linkedContacts,
                       UnlinkedContacts& unlinked) {
  notifs::Report& report = result_.report;
  plan::Tally& tally = result_.writes.contacts;
  const atera::Contact* linked = find(linkedContacts, salesforceContactID);
  const bool foundByLink = linked != nullptr;
  std::optional<atera::Contact> adopted;
  if (linked == nullptr) {
    // A creation is safe only when no Atera contact of the customer can already stand for it.
    if (const auto* unreadable = unlinked.unreadableLinks(customer.CustomerID)) {
      return notCreated(
          salesforceContactID,
          fmt::format("not created: the link of Atera contact{} {} of customer {} could not be read",
                      unreadable->size() > 1 ? "s" : "", numbers(*unreadable), customer.CustomerID));
    }
    const auto candidates = unlinked.withEmail(customer.CustomerID, sfContact.Email);
    if (candidates.size() > 1) {
      std::vector<std::int64_t> found;
      for (const atera::Contact* c : candidates) found.push_back(c->EndUserID);
      return notCreated(
          salesforceContactID,
          fmt::format("not created: Atera contacts {} of customer {} have its e-mail address and no link",
                      numbers(found), customer.CustomerID));
    }
    if (candidates.size() == 1) {
      adopted = unlinked.take(candidates.front());
      linked = &*adopted;
      if (plan_ == nullptr) {
        common::log::info(
            "Adopting Atera contact {} for Salesforce contact {} (same e-mail address, no link)",
            adopted->EndUserID, salesforceContactID);
      }
    }
  }
  atera::Contact contact = buildContact(sfContact, customer, linked);
  const bool update = contact.EndUserID > 0;
  plan::Changes changes;
  if (economy_ || plan_ != nullptr) {
    changes = linked != nullptr ? plan::contactChanges(contact, *linked) : plan::newContactValues(contact);
  }
  // A contact found by its link holds the link already; economy mode leaves it alone, and
  // leaves the whole contact alone when nothing else differs either.
  const bool linkHeld = economy_ && foundByLink && update;
  if (linkHeld && changes.empty()) {
    ++report.ContactsSuccess;
    ++tally.unchanged;
    if (plan_ != nullptr) plan_->unchanged(plan::Kind::Contact);
    return;
  }
  if (plan_ != nullptr) {
    if (!update && !atera::hasEmail(contact)) {
      return notCreated(salesforceContactID,
                        "not created: no e-mail address, which Atera needs to create a contact");
    }
    const plan::Action action = adopted  ? plan::Action::Adopt
                                : update ? plan::Action::Update
                                         : plan::Action::Create;
    const std::string subject =
        update
            ? fmt::format("{} (Salesforce contact {})", contact.EndUserID, salesforceContactID)
            : fmt::format("(Salesforce contact {}, customer {})", salesforceContactID, customer.CustomerID);
    plan_->step(action, plan::Kind::Contact, subject, changes);
    plan_->request(update ? plan::WriteRequest::AteraContactUpdate : plan::WriteRequest::AteraContactCreate);
    if (!linkHeld) plan_->request(plan::WriteRequest::AteraLinkWrite);
    ++report.ContactsSuccess;
    return;
  }
  if (auto posted =
          atera::Post(contact, salesforceContactID, linkHeld ? atera::Link::AlreadyHeld : atera::Link::Write);
      posted) {
    ++report.ContactsSuccess;
    ++(update ? tally.updated : tally.created);
  } else {
    ++report.ContactsErrors;
    ++tally.failed;
    recordFailure({"contact", salesforceContactID, contact.EndUserID, posted.error().message()});
  }
}

// `contacts`: the account's contacts when already read (economy mode), else nullptr to query them.
void Run::writeContacts(const std::string& accountID, const atera::Customer& customer,
                        const atera::ContactList& linked, UnlinkedContacts& unlinked,
                        const salesforce::ContactList* contacts) {
  common::Result<salesforce::ContactList> queried;
  if (contacts == nullptr) {
    queried = salesforce::GetContacts(accountID);
    if (!queried) {
      common::log::error(queried.error());
      result_.failures.push_back({"contact list", accountID, customer.CustomerID, queried.error().message()});
      return;
    }
    contacts = &*queried;
  }
  result_.report.ContactsTotal += static_cast<std::int64_t>(contacts->size());
  for (const auto& [salesforceContactID, sfContact] : *contacts) {
    if (stopping()) return;
    writeContact(salesforceContactID, sfContact, customer, linked, unlinked);
  }
}

std::optional<atera::CustomerList> Run::accountAndContactPass() {
  notifs::Report& report = result_.report;
  // A read cut short by a stop request is no fatal condition: the run just ends early.
  auto customers = atera::GetCustomers();
  if (stopping()) return std::nullopt;
  if (customers.err) common::log::fatal("Failed to get customers from atera : {}", *customers.err);
  common::log::debug("Getting {} 'Atera Customers'", customers.list.size());

  auto contacts = atera::GetContacts();
  if (stopping()) return std::nullopt;
  if (contacts.err) common::log::fatal("Failed to get contacts from atera : {}", *contacts.err);
  common::log::debug("Getting {} 'Atera Contacts'", contacts.list.size());
  UnlinkedContacts unlinked(contacts);

  auto accounts = salesforce::GetAccounts();
  if (stopping()) return std::nullopt;
  if (!accounts) common::log::fatal("Failed to get accounts from salesforce : {}", accounts.error());
  common::log::debug("Getting {} 'Salesforce Accounts'", accounts->size());

  // Economy mode reads every client account's contacts at once instead of one query each.
  std::unordered_map<std::string, salesforce::ContactList> clientContacts;
  if (economy_) {
    clientContacts = readClientContacts();
    if (stopping()) return std::nullopt;
  }
  const salesforce::ContactList noContacts;

  report.CustomersTotal = static_cast<std::int64_t>(accounts->size());
  for (const auto& [accountID, account] : *accounts) {
    if (stopping()) break;
    const atera::Customer* held = find(customers.list, accountID);
    atera::Customer customer = buildCustomer(accountID, account, held);
    writeCustomer(accountID, customer, held);
    // Contacts follow their account even when its write failed, with the customer as the
    // failed write left it.
    const salesforce::ContactList* known = nullptr;
    if (economy_) {
      known = find(clientContacts, accountID);
      if (known == nullptr) known = &noContacts;
    }
    writeContacts(accountID, customer, contacts.list, unlinked, known);
  }
  return std::move(customers.list);
}

void Run::assetPass(const atera::CustomerList& ateraCustomers) {
  if (economy_) return economyAssetPass(ateraCustomers);
  if (plan_ != nullptr) return plannedFullAssetPass(ateraCustomers);
  notifs::Report& report = result_.report;
  const auto keepGoing = [this] { return !stopping(); };
  for (const auto& [accountID, customer] : ateraCustomers) {
    if (stopping()) return;
    auto agents = atera::GetAgents(customer.CustomerID);
    if (agents.err) {
      common::log::error(*agents.err);
      result_.failures.push_back({"agent list", accountID, customer.CustomerID, agents.err->message()});
      continue;
    }
    std::vector<std::string> failedDevices;
    auto [success, errors] = salesforce::Upsert(agents.list, accountID, keepGoing, &failedDevices);
    // Each failure is logged with its whole agent; the reason is in the diagnostic lines.
    for (std::string& deviceGUID : failedDevices) {
      result_.failures.push_back({"asset", std::move(deviceGUID), 0, "the Salesforce upsert failed"});
    }
    report.AssetsTotal += static_cast<std::int64_t>(agents.list.size());
    report.AssetsSuccess += success;
    report.AssetsErrors += errors;
  }
}

// The agents of the linked customers, with whichever listing takes fewer requests: the
// listing of every agent (its pages, after the first tells how many there are) or one
// listing per customer (at least one request each).
void Run::economyAssetPass(const atera::CustomerList& ateraCustomers) {
  const plan::HeldAssets held = readHeldAssets(plan_ != nullptr, result_.failures);
  if (stopping()) return;
  AssetWrites writes(&held, plan_, salesforce::orphansDate, result_);
  std::unordered_map<std::int64_t, const std::string*> accountOf;
  for (const auto& [accountID, customer] : ateraCustomers) {
    if (customer.CustomerID != 0) accountOf.emplace(customer.CustomerID, &accountID);
  }
  std::optional<bool> global;  // decided by the first page of the whole listing
  auto err = atera::ReadAllAgents(
      [&](std::int64_t page, std::int64_t totalPages) {
        if (page == 1) global = totalPages <= static_cast<std::int64_t>(accountOf.size());
        return *global && !stopping();
      },
      [&](atera::Agent&& agent) {
        auto it = accountOf.find(agent.CustomerID);
        if (it != accountOf.end() && !stopping()) writes.offer(agent, *it->second);
      });
  if (global.value_or(false)) {
    if (err) {
      common::log::error(*err);
      result_.failures.push_back({"agent list", "", 0, err->message()});
    }
  } else if (global.has_value() || err) {  // per customer, also when the whole listing could not be read
    for (const auto& [accountID, customer] : ateraCustomers) {
      if (stopping()) break;
      auto agents = atera::GetAgents(customer.CustomerID);
      if (agents.err) {
        common::log::error(*agents.err);
        result_.failures.push_back({"agent list", accountID, customer.CustomerID, agents.err->message()});
        continue;
      }
      for (const atera::Agent& agent : agents.list) {
        if (stopping()) break;
        writes.offer(agent, accountID);
      }
    }
  }
  if (!stopping()) writes.finish();
}

// A full run's asset writes as a dry run shows them: every fresh agent upserted one by one.
void Run::plannedFullAssetPass(const atera::CustomerList& ateraCustomers) {
  AssetWrites writes(nullptr, plan_, salesforce::orphansDate, result_);
  for (const auto& [accountID, customer] : ateraCustomers) {
    if (stopping()) return;
    auto agents = atera::GetAgents(customer.CustomerID);
    if (agents.err) {
      common::log::error(*agents.err);
      result_.failures.push_back({"agent list", accountID, customer.CustomerID, agents.err->message()});
      continue;
    }
    for (const atera::Agent& agent : agents.list) writes.offer(agent, accountID);
  }
  writes.finish();
}

std::string interruptionTitle(const Interruption& interruption) {
  if (interruption.runTimeout()) return "interrompue : délai d'exécution dépassé";
  return "interrompue par " + signalName(interruption.signal);
}

RunResult Run::finish(const common::Timestamp& start) {
  stopping();
  passesEnded();
  notifs::Report& report = result_.report;
  report.EndAt = common::Timestamp::now();
  if (result_.interruption) report.Interruption = interruptionTitle(*result_.interruption);
  // What the services' limits cost, once per service that throttled or faulted.
  for (const common::http::ServiceCounts& counts : common::http::serviceCounts()) {
    if (const std::string line = common::http::countsLine(counts); !line.empty())
      common::log::info("{}", line);
  }
  if (const auto usage = salesforce::LastAPIUsage()) {
    report.SalesforceAPIUsage = notifs::APIUsage{usage->used, usage->limit};
    common::log::info("Salesforce API usage {}", notifs::apiUsageText(*report.SalesforceAPIUsage));
  }
  if (plan_ != nullptr) {
    plan_->finish();
  } else {
    if (economy_) {
      const plan::Tallies& writes = result_.writes;
      report.Unchanged = notifs::UnchangedCounts{writes.assets.unchanged, writes.customers.unchanged,
                                                 writes.contacts.unchanged};
      common::log::info("Writes: {}", plan::talliesText(writes));
    }
    if (!notifs::SendTeamsReport(report)) common::log::error("Failed sending report to teams");
  }
  const auto elapsed = common::Timestamp::now().since(start);
  if (!result_.interruption) {
    common::log::info("Ended in {}",
                      common::formatDuration(common::roundDuration(elapsed, std::chrono::milliseconds(1))));
    result_.exitStatus = 0;
  } else if (result_.interruption->runTimeout()) {
    // Fatal in level and status, but written here: the report had to go out first.
    if (common::log::enabled(common::log::Level::Fatal)) {
      common::log::write(common::log::Level::Fatal, interruptionLine(*result_.interruption, elapsed));
    }
    result_.exitStatus = 1;
  } else {
    common::log::error("{}", interruptionLine(*result_.interruption, elapsed));
    result_.exitStatus = 128 + result_.interruption->signal;
  }
  return std::move(result_);
}

}  // namespace

RunResult run(const common::Timestamp& start, plan::Plan* dryRun) {
  beginRun();
  Run run(start, dryRun);
  const SummaryOnFatal summaryOnFatal(start, run.result());
  if (auto ateraCustomers = run.accountAndContactPass()) run.assetPass(*ateraCustomers);
  return run.finish(start);
}

}  // namespace larkbridge
