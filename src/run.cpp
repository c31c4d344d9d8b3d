#include "run.hpp"

#include <chrono>

#include "atera/agent.hpp"
#include "atera/contact.hpp"
#include "common/duration.hpp"
#include "common/log.hpp"
#include "salesforce/accounts.hpp"
#include "salesforce/assets.hpp"
#include "salesforce/contacts.hpp"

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

void writeContacts(const std::string& accountID, const atera::Customer& customer,
                   const atera::ContactList& ateraContacts, notifs::Report& report) {
  auto contacts = salesforce::GetContacts(accountID);
  if (!contacts) {
    common::log::error(contacts.error());
    return;
  }
  report.ContactsTotal += static_cast<std::int64_t>(contacts->size());
  for (const auto& [salesforceContactID, sfContact] : *contacts) {
    atera::Contact contact = buildContact(sfContact, customer, find(ateraContacts, salesforceContactID));
    if (atera::Post(contact, salesforceContactID)) {
      ++report.ContactsSuccess;
    } else {
      ++report.ContactsErrors;
    }
  }
}

}  // namespace

atera::CustomerList accountAndContactPass(notifs::Report& report) {
  auto customers = atera::GetCustomers();
  if (customers.err) common::log::fatal("Failed to get customers from atera : {}", *customers.err);
  common::log::debug("Getting {} 'Atera Customers'", customers.list.size());

  auto contacts = atera::GetContacts();
  if (contacts.err) common::log::fatal("Failed to get contacts from atera : {}", *contacts.err);
  common::log::debug("Getting {} 'Atera Contacts'", contacts.list.size());

  auto accounts = salesforce::GetAccounts();
  if (!accounts) common::log::fatal("Failed to get accounts from salesforce : {}", accounts.error());
  common::log::debug("Getting {} 'Salesforce Accounts'", accounts->size());

  report.CustomersTotal = static_cast<std::int64_t>(accounts->size());
  for (const auto& [accountID, account] : *accounts) {
    atera::Customer customer = buildCustomer(accountID, account, find(customers.list, accountID));
    if (atera::Post(customer)) {
      ++report.CustomersSuccess;
    } else {
      ++report.CustomersErrors;
    }
    // Contacts follow their account even when its write failed, with the customer as the
    // failed write left it.
    writeContacts(accountID, customer, contacts.list, report);
  }
  return std::move(customers.list);
}

void assetPass(const atera::CustomerList& ateraCustomers, notifs::Report& report) {
  for (const auto& [accountID, customer] : ateraCustomers) {
    auto agents = atera::GetAgents(customer.CustomerID);
    if (agents.err) {
      common::log::error(*agents.err);
      continue;
    }
    auto [success, errors] = salesforce::Upsert(agents.list, accountID);
    report.AssetsTotal += static_cast<std::int64_t>(agents.list.size());
    report.AssetsSuccess += success;
    report.AssetsErrors += errors;
  }
}

int run(const common::Timestamp& start) {
  notifs::Report report;
  report.AppName = "larkbridge";
  report.BeginAt = start;

  atera::CustomerList ateraCustomers = accountAndContactPass(report);
  assetPass(ateraCustomers, report);
  report.EndAt = common::Timestamp::now();

  if (!notifs::SendTeamsReport(report)) common::log::error("Failed sending report to teams");
  auto elapsed = common::Timestamp::now().since(start);
  common::log::info("Ended in {}", common::formatDuration(common::roundDuration(elapsed, std::chrono::milliseconds(1))));
  return 0;
}

}  // namespace larkbridge
