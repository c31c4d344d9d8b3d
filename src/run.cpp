// The run frame owns the run's safety: it checks the stop request between records, never
// within one, and it is the one place where a failed record is logged and kept.
#include "run.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "atera/agent.hpp"
#include "atera/contact.hpp"
#include "atera/customer.hpp"
#include "common/duration.hpp"
#include "common/http.hpp"
#include "common/log.hpp"
#include "salesforce/accounts.hpp"
#include "salesforce/assets.hpp"
#include "salesforce/client.hpp"
#include "salesforce/contacts.hpp"
#include "summary.hpp"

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

class Run {
 public:
  explicit Run(const common::Timestamp& start) {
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
  void writeContacts(const std::string& accountID, const atera::Customer& customer,
                     const atera::ContactList& linked, UnlinkedContacts& unlinked);
  void writeContact(const std::string& salesforceContactID, const salesforce::Contact& sfContact,
                    const atera::Customer& customer, const atera::ContactList& linked,
                    UnlinkedContacts& unlinked);

  RunResult result_;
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

void Run::writeContact(const std::string& salesforceContactID, const salesforce::Contact& sfContact,
                       const atera::Customer& customer, const atera::ContactList& linkedContacts,
                       UnlinkedContacts& unlinked) {
  notifs::Report& report = result_.report;
  const atera::Contact* linked = find(linkedContacts, salesforceContactID);
  std::optional<atera::Contact> adopted;
  if (linked == nullptr) {
    // A creation is safe only when no Atera contact of the customer can already stand for it.
    if (const auto* unreadable = unlinked.unreadableLinks(customer.CustomerID)) {
      ++report.ContactsErrors;
      recordFailure(
          {"contact", salesforceContactID, 0,
           fmt::format("not created: the link of Atera contact{} {} of customer {} could not be read",
                       unreadable->size() > 1 ? "s" : "", numbers(*unreadable), customer.CustomerID)});
      return;
    }
    const auto candidates = unlinked.withEmail(customer.CustomerID, sfContact.Email);
    if (candidates.size() > 1) {
      std::vector<std::int64_t> found;
      for (const atera::Contact* c : candidates) found.push_back(c->EndUserID);
      ++report.ContactsErrors;
      recordFailure(
          {"contact", salesforceContactID, 0,
           fmt::format("not created: Atera contacts {} of customer {} have its e-mail address and no link",
                       numbers(found), customer.CustomerID)});
      return;
    }
    if (candidates.size() == 1) {
      adopted = unlinked.take(candidates.front());
      linked = &*adopted;
      common::log::info("Adopting Atera contact {} for Salesforce contact {} (same e-mail address, no link)",
                        adopted->EndUserID, salesforceContactID);
    }
  }
  atera::Contact contact = buildContact(sfContact, customer, linked);
  if (auto posted = atera::Post(contact, salesforceContactID); posted) {
    ++report.ContactsSuccess;
  } else {
    ++report.ContactsErrors;
    recordFailure({"contact", salesforceContactID, contact.EndUserID, posted.error().message()});
  }
}

void Run::writeContacts(const std::string& accountID, const atera::Customer& customer,
                        const atera::ContactList& linked, UnlinkedContacts& unlinked) {
  auto contacts = salesforce::GetContacts(accountID);
  if (!contacts) {
    common::log::error(contacts.error());
    result_.failures.push_back({"contact list", accountID, customer.CustomerID, contacts.error().message()});
    return;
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

  report.CustomersTotal = static_cast<std::int64_t>(accounts->size());
  for (const auto& [accountID, account] : *accounts) {
    if (stopping()) break;
    atera::Customer customer = buildCustomer(accountID, account, find(customers.list, accountID));
    if (auto posted = atera::Post(customer); posted) {
      ++report.CustomersSuccess;
    } else {
      ++report.CustomersErrors;
      recordFailure({"customer", accountID, customer.CustomerID, posted.error().message()});
    }
    // Contacts follow their account even when its write failed, with the customer as the
    // failed write left it.
    writeContacts(accountID, customer, contacts.list, unlinked);
  }
  return std::move(customers.list);
}

void Run::assetPass(const atera::CustomerList& ateraCustomers) {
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
  if (const auto usage = salesforce::LastAPIUsage()) {
    report.SalesforceAPIUsage = notifs::APIUsage{usage->used, usage->limit};
    common::log::info("Salesforce API usage {}", notifs::apiUsageText(*report.SalesforceAPIUsage));
  }

  if (!notifs::SendTeamsReport(report)) common::log::error("Failed sending report to teams");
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

RunResult run(const common::Timestamp& start) {
  beginRun();
  Run run(start);
  const SummaryOnFatal summaryOnFatal(start, run.result());
  if (auto ateraCustomers = run.accountAndContactPass()) run.assetPass(*ateraCustomers);
  return run.finish(start);
}

}  // namespace larkbridge
