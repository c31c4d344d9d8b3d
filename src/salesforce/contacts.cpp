#include "salesforce/contacts.hpp"

#include "salesforce/query_pages.hpp"
#include "salesforce/record_fields.hpp"

namespace salesforce {
namespace {

// "SELECT Id, FirstName, ... FROM Contact WHERE <condition>".
std::string contactsQuery(std::string_view condition) {
  static const std::string select = "SELECT " + selectList<Contact>() + " FROM Contact WHERE ";
  std::string soql = select;
  soql += condition;
  return soql;
}

}  // namespace

std::string soqlStringLiteral(std::string_view text) {
  // Escaping keeps the identifier one literal, so no identifier can change the selection.
  std::string literal = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') literal.push_back('\\');
    literal.push_back(c);
  }
  literal.push_back('\'');
  return literal;
}

common::Result<ContactList> GetContacts(std::string_view accountID) {
  const std::string soql = contactsQuery("AccountId = " + soqlStringLiteral(accountID));
  auto records = queryAllPages("Contact", soql);
  if (!records) return common::fail(std::move(records.error()));
  ContactList contacts;
  for (const auto& record : *records) {
    contacts.insert_or_assign(record.ID(), recordFrom<Contact>(record));
  }
  return contacts;
}

common::Result<std::unordered_map<std::string, ContactList>> GetClientContacts() {
  const std::string soql = contactsQuery("Account.Type = 'Client'");
  std::unordered_map<std::string, ContactList> byAccount;
  auto read = queryEachPage("Contact", soql, [&byAccount](std::vector<quartzline::SObject>&& page) {
    for (const auto& record : page) {
      Contact contact = recordFrom<Contact>(record);
      byAccount[contact.AccountID].insert_or_assign(record.ID(), std::move(contact));
    }
  });
  if (!read) return common::fail(std::move(read.error()));
  return byAccount;
}

}  // namespace salesforce
