// Salesforce contacts of one account: the people that Atera contacts follow. (The Atera
// side has a Contact and a ContactList of its own, in the atera namespace.)
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "common/error.hpp"
#include "common/json/fields.hpp"

namespace salesforce {

// One contact; every field is text, empty when Salesforce gives none. In the order the
// contacts' queries select them.
struct Contact {
  std::string ID;
  std::string FirstName;
  std::string LastName;
  std::string Title;
  std::string Email;
  std::string Phone;
  std::string MobilePhone;
  std::string AccountID;

  static constexpr auto fields() {
    using common::json::field;
    return std::tuple{field("ID", "Id", &Contact::ID),
                      field("FirstName", &Contact::FirstName),
                      field("LastName", &Contact::LastName),
                      field("Title", &Contact::Title),
                      field("Email", &Contact::Email),
                      field("Phone", &Contact::Phone),
                      field("MobilePhone", &Contact::MobilePhone),
                      field("AccountID", "AccountId", &Contact::AccountID)};
  }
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
