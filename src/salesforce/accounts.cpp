#include "salesforce/accounts.hpp"

#include <string>

#include "salesforce/query_pages.hpp"
#include "salesforce/record_fields.hpp"

namespace salesforce {
namespace {

// "SELECT Name, Id, ... FROM Account WHERE Type = 'Client'".
const std::string& accountsQuery() {
  static const std::string soql = "SELECT " + selectList<Account>() + " FROM Account WHERE Type = 'Client'";
  return soql;
}

}  // namespace

common::Result<AccountList> GetAccounts() {
  auto records = queryAllPages("Account", accountsQuery());
  if (!records) return common::fail(std::move(records.error()));
  AccountList accounts;
  for (const auto& record : *records) {
    // A later record with the same identifier replaces the earlier one.
    accounts.insert_or_assign(record.ID(), recordFrom<Account>(record));
  }
  return accounts;
}

}  // namespace salesforce
