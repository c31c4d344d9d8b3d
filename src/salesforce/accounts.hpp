// Salesforce client accounts: the accounts that Atera customers follow.
#pragma once

#include <string>
#include <tuple>
#include <unordered_map>

#include "common/error.hpp"
#include "common/json/fields.hpp"

namespace salesforce {

// One account; every field is text, empty when Salesforce gives none. In the order the
// accounts' query selects them.
struct Account {
  std::string Name;
  std::string ID;
  std::string BillingStreet;
  std::string BillingCity;
  std::string BillingState;
  std::string BillingCountry;
  std::string Phone;
  std::string Website;
  std::string BillingPostalCode;
  std::string Type;

  static constexpr auto fields() {
    using common::json::field;
    return std::tuple{field("Name", &Account::Name),
                      field("ID", "Id", &Account::ID),
                      field("BillingStreet", &Account::BillingStreet),
                      field("BillingCity", &Account::BillingCity),
                      field("BillingState", &Account::BillingState),
                      field("BillingCountry", &Account::BillingCountry),
                      field("Phone", &Account::Phone),
                      field("Website", &Account::Website),
                      field("BillingPostalCode", &Account::BillingPostalCode),
                      field("Type", &Account::Type)};
  }
};

// Accounts by their Salesforce identifier.
using AccountList = std::unordered_map<std::string, Account>;

// Every account whose Type is "Client", all pages gathered.
common::Result<AccountList> GetAccounts();

}  // namespace salesforce
