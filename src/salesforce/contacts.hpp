// Salesforce contacts of one account: the people that Atera contacts follow. (The Atera
// side has a Contact and a ContactList of its own, in the atera namespace.)
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.hpp"

namespace salesforce {

// One contact; every field is text, empty when Salesforce gives none.
struct Contact {
  std::string ID;
  std::string AccountID;
  std::string FirstName;
  std::string LastName;
  std::string Title;
  std::string Email;
  std::string Phone;
  std::string MobilePhone;
};

// Contacts by their Salesforce identifier.
using ContactList = std::unordered_map<std::string, Contact>;

// Every contact whose AccountId is accountID, all pages gathered.
common::Result<ContactList> GetContacts(std::string_view accountID);

// The contacts of every account of type "Client", in one query, by their account's identifier.
common::Result<std::unordered_map<std::string, ContactList>> GetClientContacts();

// text as a SOQL string literal: in single quotes, each backslash and single quote
// escaped by a backslash.
std::string soqlStringLiteral(std::string_view text);

}  // namespace salesforce
