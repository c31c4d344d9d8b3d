// The run frame owns the run's safety: it checks the stop request between records, never
// within one. The passes decide what each record should be; the run's write policy decides
// what happens to it, and the ledger keeps the account.
#include "run/run.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "atera/agent.hpp"
#include "atera/contact.hpp"
#include "atera/customer.hpp"
#include "atera/settings.hpp"
#include "common/ascii.hpp"
#include "common/duration.hpp"
#include "common/http.hpp"
#include "common/http_counts.hpp"
#include "common/log.hpp"
#include "plan/device_listings.hpp"
#include "run/ledger.hpp"
#include "run/leftovers.hpp"
#include "run/progress.hpp"
#include "run/writes/economy_writes.hpp"
#include "run/writes/full_writes.hpp"
#include "run/writes/planned_writes.hpp"
#include "run/writes/write_policy.hpp"
#include "salesforce/accounts.hpp"
#include "salesforce/assets.hpp"
#include "salesforce/client.hpp"
#include "salesforce/contacts.hpp"
#include "salesforce/vars.hpp"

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
  return common::asciiLowered(common::trimmed(email, common::kWhiteSpace));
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

// Every client account's contacts, by account, in one query. Nothing when it failed (one
// warning line: the run then queries each account's contacts, as the full mode does) or was
// cut short by a stop request.
std::optional<std::unordered_map<std::string, salesforce::ContactList>> readClientContacts() {
  auto read = salesforce::GetClientContacts();
  if (read) return std::move(*read);
  if (stopRequested()) return std::nullopt;
  if (salesforce::AllowanceSpent()) {
    // Nothing more is read: the accounts' own queries would be refused the same way.
    common::log::warn(
        "Failed to get contacts from salesforce in one query, and the org's daily API allowance is "
        "spent: no contact is read : {}",
        read.error());
  } else {
    common::log::warn(
        "Failed to get contacts from salesforce in one query, reading them account by account : {}",
        read.error());
  }
  return std::nullopt;
}

// The customer of an account that Atera holds under the 15-character form of its id, when
// exactly one does (the form is case-sensitive, so the comparison is too).
const atera::Customer* shortFormCustomer(const atera::CustomerListing& customers,
                                         const std::string& accountID) {
  constexpr std::size_t kShortForm = 15;
  if (accountID.size() <= kShortForm) return nullptr;
  const auto found = customers.shortForm.find(accountID.substr(0, kShortForm));
  if (found == customers.shortForm.end() || found->second.size() != 1) return nullptr;
  return &found->second.front();
}

// The policy of a run in `mode`; with `plan`, the dry run's, which writes nothing and makes
// the same reads. `keepGoing` tells the asset writes whether the run may go on.
std::unique_ptr<WritePolicy> makeWritePolicy(SyncMode mode, plan::Plan* plan, Ledger& ledger,
                                             std::function<bool()> keepGoing) {
  const bool economy = mode == SyncMode::Economy;
  if (plan != nullptr) {
    const plan::Rule rule = economy ? plan::Rule::WriteDiffering : plan::Rule::WriteEvery;
    return std::make_unique<PlannedWrites>(*plan, rule, ledger, std::move(keepGoing));
  }
  if (economy) return std::make_unique<EconomyWrites>(ledger, std::move(keepGoing));
  return std::make_unique<FullWrites>(ledger, std::move(keepGoing));
}

// Within two weeks of the Atera key's expiry the run says so, once in its log and on its card,
// so that a key never expires unnoticed.
void warnOfAteraKeyExpiry(notifs::Report& report) {
  const auto expiry = atera::keyExpiry(atera::Token);
  if (!expiry) return;
  const auto left = expiry->since(common::Timestamp::now());
  if (left >= std::chrono::days(atera::kKeyExpiryRunDays)) return;
  report.AteraKeyExpiry = *expiry;
  const std::string date = expiry->formatDate();
  if (left.count() <= 0) {
    common::log::warn("The Atera key expired on {}: make a new one in Atera and put it in ATERA_TOKEN", date);
  } else {
    common::log::warn("The Atera key expires on {}: make the next one before it (docs/atera.md)", date);
  }
}

class Run {
 public:
  Run(const Settings& settings, const common::Timestamp& start, RunResult& result, plan::Plan* plan)
      : result_(result),
        ledger_(result_),
        concurrency_(std::max(settings.atera.concurrency, 1)),
        policy_(makeWritePolicy(settings.mode, plan, ledger_, [this] { return !stopping(); })),
        reads_(policy_->reads()),
        // A dry run's plan goes to the terminal too: no status line beside it.
        progress_(plan == nullptr && progressWanted(settings.noProgress)),
        leftovers_(settings.leftovers, settings.leftoversMaxDelete, plan) {
    result_.report.AppName = "larkbridge";
    result_.report.BeginAt = start;
    warnOfAteraKeyExpiry(result_.report);
    ledger_.observe([this](plan::Kind kind) { progress_.record(kind, result_.report); });
    if (leftovers_.wanted() && reads_.heldAssets)
      policy_->watchHeldAssets([this](const quartzline::SObject& record) { leftovers_.heldAsset(record); });
  }

  void finish(const common::Timestamp& start);
  void allowanceSpentLine() const;
  // The account and contact pass; nothing when it was stopped before its reads were done.
  std::optional<atera::CustomerList> accountAndContactPass();
  void assetPass(const atera::CustomerList& ateraCustomers);

 private:
  bool stopping() {
    if (!result_.interruption) result_.interruption = stopRequested();
    return result_.interruption.has_value();
  }
  void writeCustomer(const std::string& accountID, atera::Customer& customer, const atera::Customer* held);
  void writeContacts(const std::string& accountID, const atera::Customer& customer,
                     const atera::ContactList& linked, UnlinkedContacts& unlinked,
                     const salesforce::ContactList* contacts);
  void writeContact(const std::string& salesforceContactID, const salesforce::Contact& sfContact,
                    const std::string& accountID, const atera::Customer& customer,
                    const atera::ContactList& linked, UnlinkedContacts& unlinked);
  void leaveOut(const std::string& salesforceContactID, const std::string& reason);
  // The customer held under the short form of the account's id, from now on the account's
  // customer for the whole run (the asset pass included); its update writes the full id.
  const atera::Customer* adoptShortForm(atera::CustomerListing& customers, const std::string& accountID);
  void contactWritten(const WriteResult& written, const std::string& salesforceContactID,
                      std::int64_t endUserID);
  // Whether the listing of every agent served the asset pass: it does when its first page
  // shows that it takes no more requests than one listing per linked customer.
  bool listEveryAgent(const atera::CustomerList& ateraCustomers);
  void listEachCustomersAgents(const atera::CustomerList& ateraCustomers);
  // Agents listed together, to the policy: a device listed again in the run goes once, with
  // its winning listing; the others are counted as skipped.
  void writeAssets(const std::vector<atera::Agent>& agents, const std::string& accountID);

  RunResult& result_;
  Ledger ledger_;
  // Atera reads in flight at once: the contacts' links, and the customers' agent listings
  // read ahead of their assets' writes (at most this many listings held).
  int concurrency_;
  std::int64_t contactListsRefused_ = 0;  // contact queries not made: Salesforce's allowance was spent
  std::unique_ptr<WritePolicy> policy_;
  PolicyReads reads_;
  Progress progress_;
  plan::DeviceListings listings_;
  LeftoverSearch leftovers_;
};

void Run::writeCustomer(const std::string& accountID, atera::Customer& customer,
                        const atera::Customer* held) {
  const common::log::RecordScope record("customer", accountID, customer.CustomerID);
  CustomerWrite write{accountID, customer, held};
  const WriteResult written = policy_->customer(write);
  if (written.outcome == WriteOutcome::Failed) {
    ledger_.writeFailed({RecordKind::Customer, accountID, customer.CustomerID, written.cause});
  } else {
    ledger_.counted(plan::Kind::Customer, written.outcome);
  }
}

void Run::contactWritten(const WriteResult& written, const std::string& salesforceContactID,
                         std::int64_t endUserID) {
  if (written.outcome == WriteOutcome::Failed) {
    ledger_.writeFailed({RecordKind::Contact, salesforceContactID, endUserID, written.cause});
  } else {
    ledger_.counted(plan::Kind::Contact, written.outcome);
  }
}

const atera::Customer* Run::adoptShortForm(atera::CustomerListing& customers, const std::string& accountID) {
  const atera::Customer* found = shortFormCustomer(customers, accountID);
  if (found == nullptr) return nullptr;
  const common::log::RecordScope record("customer", accountID, found->CustomerID);
  common::log::info(
      "Linking Atera customer {} to Salesforce account {} (its business number holds the "
      "15-character form of the id)",
      found->CustomerID, accountID);
  return &customers.list.emplace(accountID, *found).first->second;
}

// A contact left out to avoid a duplicate or because Atera would refuse it.
void Run::leaveOut(const std::string& salesforceContactID, const std::string& reason) {
  const WriteResult written = policy_->contactLeftOut(salesforceContactID, reason);
  // Not counted when planned: a dry run's skipped contact is no write.
  if (written.outcome == WriteOutcome::Failed) contactWritten(written, salesforceContactID, 0);
}

void Run::writeContact(const std::string& salesforceContactID, const salesforce::Contact& sfContact,
                       const std::string& accountID, const atera::Customer& customer,
                       const atera::ContactList& linkedContacts, UnlinkedContacts& unlinked) {
  const atera::Contact* linkedByID = find(linkedContacts, salesforceContactID);
  const common::log::RecordScope record("contact", salesforceContactID,
                                        linkedByID != nullptr ? linkedByID->EndUserID : 0);
  const atera::Contact* linked = find(linkedContacts, salesforceContactID);
  const bool foundByLink = linked != nullptr;
  std::optional<atera::Contact> adopted;
  if (linked == nullptr) {
    // A creation is safe only when no Atera contact of the customer can already stand for it.
    if (const auto* unreadable = unlinked.unreadableLinks(customer.CustomerID)) {
      return leaveOut(
          salesforceContactID,
          fmt::format("not created: the link of Atera contact{} {} of customer {} could not be read",
                      unreadable->size() > 1 ? "s" : "", numbers(*unreadable), customer.CustomerID));
    }
    const auto candidates = unlinked.withEmail(customer.CustomerID, sfContact.Email);
    if (candidates.size() > 1) {
      std::vector<std::int64_t> found;
      found.reserve(candidates.size());
      for (const atera::Contact* c : candidates) found.push_back(c->EndUserID);
      return leaveOut(
          salesforceContactID,
          fmt::format("not created: Atera contacts {} of customer {} have its e-mail address and no link",
                      numbers(found), customer.CustomerID));
    }
    if (candidates.size() == 1) {
      adopted = unlinked.take(candidates.front());
      linked = &*adopted;
    }
  }
  atera::Contact contact = buildContact(sfContact, customer, linked);
  if (contact.EndUserID <= 0 && !atera::hasEmail(contact)) {
    return leaveOut(salesforceContactID, atera::ErrContactWithoutEmail.message());
  }
  ContactWrite write{salesforceContactID, accountID, contact, linked, foundByLink, adopted.has_value()};
  // The write first: a creation gives the contact its number even when its link then fails,
  // and the failure names it.
  const WriteResult written = policy_->contact(write);
  contactWritten(written, salesforceContactID, contact.EndUserID);
}

// `contacts`: the account's contacts when already read (all at once), else nullptr to query them.
void Run::writeContacts(const std::string& accountID, const atera::Customer& customer,
                        const atera::ContactList& linked, UnlinkedContacts& unlinked,
                        const salesforce::ContactList* contacts) {
  common::Result<salesforce::ContactList> queried;
  if (contacts == nullptr) {
    queried = salesforce::GetContacts(accountID);
    if (!queried) {
      // A read cut short by a stop request is a stop, not a failure.
      if (stopping()) return;
      FailedRecord failure{RecordKind::ContactList, accountID, customer.CustomerID,
                           queried.error().message()};
      // A spent allowance is said once, at the run's end.
      if (salesforce::AllowanceSpent()) {
        ++contactListsRefused_;
        ledger_.keep(std::move(failure));
      } else {
        ledger_.listingFailed(std::move(failure));
      }
      return;
    }
    contacts = &*queried;
  }
  ledger_.listed(plan::Kind::Contact, static_cast<std::int64_t>(contacts->size()));
  for (const auto& entry : *contacts) leftovers_.contactRead(entry.first);
  // By Salesforce id, so that of two contacts with one e-mail address the same one adopts an
  // unlinked Atera contact in every run and every mode: the lowest id.
  std::vector<const salesforce::ContactList::value_type*> ordered;
  ordered.reserve(contacts->size());
  for (const auto& entry : *contacts) ordered.push_back(&entry);
  std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* entry : ordered) {
    if (stopping()) return;
    writeContact(entry->first, entry->second, accountID, customer, linked, unlinked);
  }
}

std::optional<atera::CustomerList> Run::accountAndContactPass() {
  // A read cut short by a stop request is no fatal condition: the run just ends early.
  auto customers = atera::GetCustomers();
  if (stopping()) return std::nullopt;
  if (customers.err) common::log::fatal("Failed to get customers from atera : {}", *customers.err);
  common::log::debug("Getting {} 'Atera Customers'", customers.list.size());

  auto contacts = atera::GetContacts(concurrency_, [this] { return !stopping(); });
  if (stopping()) return std::nullopt;
  if (contacts.err) common::log::fatal("Failed to get contacts from atera : {}", *contacts.err);
  common::log::debug("Getting {} 'Atera Contacts'", contacts.list.size());
  UnlinkedContacts unlinked(contacts);

  auto accounts = salesforce::GetAccounts();
  if (stopping()) return std::nullopt;
  if (!accounts) common::log::fatal("Failed to get accounts from salesforce : {}", accounts.error());
  common::log::debug("Getting {} 'Salesforce Accounts'", accounts->size());

  std::optional<std::unordered_map<std::string, salesforce::ContactList>> clientContacts;
  if (reads_.clientContactsAtOnce) {
    clientContacts = readClientContacts();
    if (stopping()) return std::nullopt;
  }
  const salesforce::ContactList noContacts;

  ledger_.listed(plan::Kind::Customer, static_cast<std::int64_t>(accounts->size()));
  bool everyAccount = true;
  for (const auto& [accountID, account] : *accounts) {
    if (stopping()) {
      everyAccount = false;
      break;
    }
    const atera::Customer* held = find(customers.list, accountID);
    if (held == nullptr) held = adoptShortForm(customers, accountID);
    atera::Customer customer = buildCustomer(accountID, account, held);
    writeCustomer(accountID, customer, held);
    // Contacts follow their account even when its write failed, with the customer as the
    // failed write left it.
    const salesforce::ContactList* known = nullptr;
    if (clientContacts) {
      known = find(*clientContacts, accountID);
      if (known == nullptr) known = &noContacts;
    }
    writeContacts(accountID, customer, contacts.list, unlinked, known);
  }
  if (everyAccount && leftovers_.wanted()) {
    std::unordered_set<std::string> accountIDs;
    for (const auto& entry : *accounts) accountIDs.insert(entry.first);
    leftovers_.customers(customers, accountIDs);
    leftovers_.contacts(contacts);
  }
  return std::move(customers.list);
}

void Run::assetPass(const atera::CustomerList& ateraCustomers) {
  policy_->beginAssets();
  if (stopping()) return;
  if (!reads_.cheapestAgentListing || !listEveryAgent(ateraCustomers))
    listEachCustomersAgents(ateraCustomers);
  if (stopping()) return;
  policy_->finishAssets();
  // Made only when the policy did not read the assets already.
  if (!reads_.heldAssets && !stopping()) leftovers_.readAssets(ledger_);
}

void Run::listEachCustomersAgents(const atera::CustomerList& ateraCustomers) {
  // The listings of the next customers are read together, then their assets written in the
  // customers' order: the writes are the same whichever listing came first.
  const auto together = static_cast<std::size_t>(concurrency_);
  std::vector<const atera::CustomerList::value_type*> group;
  std::vector<std::int64_t> customerIDs;
  group.reserve(together);
  customerIDs.reserve(together);
  auto listAndWrite = [&] {
    if (stopping()) return false;
    auto listings = atera::GetAgentsOf(customerIDs);
    for (std::size_t k = 0; k < group.size(); ++k) {
      const auto& [accountID, customer] = *group[k];
      // Between customers, as when each listing is read alone.
      if (k > 0 && stopping()) return false;
      auto& agents = listings[k];
      if (agents.err) {
        if (stopping()) return false;  // a read cut short by a stop request is a stop, not a failure
        ledger_.listingFailed({RecordKind::AgentList, accountID, customer.CustomerID, agents.err->message()});
        continue;
      }
      writeAssets(agents.list, accountID);
    }
    group.clear();
    customerIDs.clear();
    return true;
  };
  for (const auto& entry : ateraCustomers) {
    group.push_back(&entry);
    customerIDs.push_back(entry.second.CustomerID);
    if (group.size() == together && !listAndWrite()) return;
  }
  if (!group.empty()) listAndWrite();
}

void Run::writeAssets(const std::vector<atera::Agent>& agents, const std::string& accountID) {
  leftovers_.listed(agents);
  const std::vector<bool> kept = listings_.keep(agents);
  if (std::find(kept.begin(), kept.end(), false) == kept.end()) {
    policy_->assets(agents, accountID);
    return;
  }
  std::vector<atera::Agent> written;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    if (kept[i]) {
      written.push_back(agents[i]);
      continue;
    }
    ledger_.listed(plan::Kind::Asset);
    ledger_.counted(plan::Kind::Asset, WriteOutcome::Skipped);
    salesforce::logListedAgain(agents[i]);
  }
  if (!written.empty()) policy_->assets(written, accountID);
}

bool Run::listEveryAgent(const atera::CustomerList& ateraCustomers) {
  std::unordered_map<std::int64_t, const std::string*> accountOf;
  for (const auto& [accountID, customer] : ateraCustomers) {
    if (customer.CustomerID != 0) accountOf.emplace(customer.CustomerID, &accountID);
  }
  std::optional<bool> global;  // decided by the first page of the whole listing
  std::vector<atera::Agent> one(1);
  auto err = atera::ReadAllAgents(
      [&](std::int64_t page, std::int64_t totalPages) {
        if (page == 1) global = totalPages <= static_cast<std::int64_t>(accountOf.size());
        return *global && !stopping();
      },
      [&](atera::Agent&& agent) {
        auto it = accountOf.find(agent.CustomerID);
        if (it == accountOf.end() || stopping()) return;
        one.front() = std::move(agent);
        writeAssets(one, *it->second);
      });
  if (global.value_or(false)) {
    if (err && !stopping()) ledger_.listingFailed({RecordKind::AgentList, "", 0, err->message()});
    return true;
  }
  // Per customer when the whole listing is dearer or could not be read; when it has no
  // first page at all, there is no agent to list.
  return !global.has_value() && !err;
}

std::string interruptionTitle(const Interruption& interruption) {
  if (interruption.runTimeout()) return "interrompue : délai d'exécution dépassé";
  return "interrompue par " + signalName(interruption.signal);
}

// Salesforce refused a call with REQUEST_LIMIT_EXCEEDED, and the session made none after it:
// one line for every record and listing left out since.
void Run::allowanceSpentLine() const {
  const auto usage = salesforce::LastAPIUsage();
  std::string line = fmt::format(
      "Salesforce refused a call with REQUEST_LIMIT_EXCEEDED: the org's daily API allowance is spent{}; no "
      "further Salesforce call was made, {} asset{} not written",
      usage ? fmt::format(" (Salesforce API usage {}/{})", usage->used, usage->limit) : std::string(),
      salesforce::AssetsRefused(), salesforce::AssetsRefused() == 1 ? "" : "s");
  if (contactListsRefused_ > 0) {
    line += fmt::format(", the contacts of {} account{} not read", contactListsRefused_,
                        contactListsRefused_ == 1 ? "" : "s");
  }
  common::log::error("{}", line);
}

void Run::finish(const common::Timestamp& start) {
  progress_.finish();
  stopping();
  leftovers_.conclude(ledger_, [this] { return !stopping(); });
  passesEnded();
  notifs::Report& report = result_.report;
  report.EndAt = common::Timestamp::now();
  if (result_.interruption) report.Interruption = interruptionTitle(*result_.interruption);
  // The card names the first failed records: the operator learns which without the log.
  report.FailureCount = static_cast<std::int64_t>(result_.failures.size());
  for (const FailedRecord& failure : result_.failures) {
    if (report.Failures.size() == notifs::kReportedFailures) break;
    report.Failures.push_back({std::string(recordKindName(failure.kind)), failure.salesforceID,
                               failure.ateraNumber, failure.cause});
  }
  // What the services' limits cost, once per service that throttled or faulted.
  for (const common::http::ServiceCounts& counts : common::http::serviceCounts()) {
    if (const std::string line = common::http::countsLine(counts); !line.empty())
      common::log::info("{}", line);
  }
  if (const auto usage = salesforce::LastAPIUsage()) {
    report.SalesforceAPIUsage = notifs::APIUsage{usage->used, usage->limit};
    common::log::info("Salesforce API usage {}", notifs::apiUsageText(*report.SalesforceAPIUsage));
  }
  if (salesforce::AllowanceSpent()) allowanceSpentLine();
  // A report that cannot be sent ends the run, unless the run's deadline or the grace after
  // a signal gave it up: the run then ends as stopped. So does a stop or the deadline that
  // ended a wait before the report's next try, though the post itself returned.
  const auto reported = policy_->report(result_);
  const bool stopped = stopping();
  if (!reported && !stopped) common::log::fatal("{}", reported.error());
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
}

}  // namespace

void run(const Settings& settings, const common::Timestamp& start, RunResult& result, plan::Plan* dryRun) {
  beginRun();
  Run run(settings, start, result, dryRun);
  if (auto ateraCustomers = run.accountAndContactPass()) run.assetPass(*ateraCustomers);
  run.finish(start);
}

}  // namespace larkbridge
