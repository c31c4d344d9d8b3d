// Salesforce client accounts: the accounts that Atera customers follow.
#pragma once

#include <string>
#include <unordered_map>

#include "common/error.hpp"

namespace salesforce {

// One account; every field is text, empty when Salesforce gives none.
struct Account {
  std::string ID;
  std::string Name;
  std::string BillingStreet;
  std::string BillingCity;
  std::string BillingState;
  std::string BillingCountry;
  std::string BillingPostalCode;
  std::string Phone;
  std::string Website;
  std::string Type;
};

// Accounts by their Salesforce identifier.
using AccountList = std::unordered_map<std::string, Account>;

// Every account whose Type is "Client", all pages gathered.
common::Result<AccountList> GetAccounts();

}  // namespace salesforce
