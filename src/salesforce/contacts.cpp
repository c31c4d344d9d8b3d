#include "salesforce/contacts.hpp"

#include <fmt/format.h>

#include "salesforce/query_pages.hpp"

namespace salesforce {
namespace {

Contact contactFrom(const quartzline::SObject& record) {
  return Contact{.ID = record.ID(),
                 .AccountID = record.StringField("AccountId"),
                 .FirstName = record.StringField("FirstName"),
                 .LastName = record.StringField("LastName"),
                 .Title = record.StringField("Title"),
                 .Email = record.StringField("Email"),
                 .Phone = record.StringField("Phone"),
                 .MobilePhone = record.StringField("MobilePhone")};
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
  const std::string soql = fmt::format(
      "SELECT Id, FirstName, LastName, Title, Email, Phone, MobilePhone, AccountId FROM Contact WHERE "
      "AccountId = {}",
      soqlStringLiteral(accountID));
  auto records = queryAllPages("Contact", soql);
  if (!records) return common::fail(std::move(records.error()));
  ContactList contacts;
  for (const auto& record : *records) {
    contacts.insert_or_assign(record.ID(), contactFrom(record));
  }
  return contacts;
}

common::Result<std::unordered_map<std::string, ContactList>> GetClientContacts() {
  const std::string soql =
      "SELECT Id, FirstName, LastName, Title, Email, Phone, MobilePhone, AccountId FROM Contact WHERE "
      "Account.Type = 'Client'";
  std::unordered_map<std::string, ContactList> byAccount;
  auto read = queryEachPage("Contact", soql, [&byAccount](std::vector<quartzline::SObject>&& page) {
    for (const auto& record : page) {
      Contact contact = contactFrom(record);
      byAccount[contact.AccountID].insert_or_assign(record.ID(), std::move(contact));
    }
  });
  if (!read) return common::fail(std::move(read.error()));
  return byAccount;
}

}  // namespace salesforce
