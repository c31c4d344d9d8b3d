#include "salesforce/accounts.hpp"

#include "salesforce/query_pages.hpp"

namespace salesforce {
namespace {

constexpr std::string_view kAccountsQuery =
    "SELECT Name, Id, BillingStreet, BillingCity, BillingState, BillingCountry, Phone, Website, "
    "BillingPostalCode, Type FROM Account WHERE Type = 'Client'";

Account accountFrom(const quartzline::SObject& record) {
  return Account{.ID = record.ID(),
                 .Name = record.StringField("Name"),
                 .BillingStreet = record.StringField("BillingStreet"),
                 .BillingCity = record.StringField("BillingCity"),
                 .BillingState = record.StringField("BillingState"),
                 .BillingCountry = record.StringField("BillingCountry"),
                 .BillingPostalCode = record.StringField("BillingPostalCode"),
                 .Phone = record.StringField("Phone"),
                 .Website = record.StringField("Website"),
                 .Type = record.StringField("Type")};
}

}  // namespace

common::Result<AccountList> GetAccounts() {
  auto records = queryAllPages("Account", kAccountsQuery);
  if (!records) return common::fail(std::move(records.error()));
  AccountList accounts;
  for (const auto& record : *records) {
    // A later record with the same identifier replaces the earlier one.
    accounts.insert_or_assign(record.ID(), accountFrom(record));
  }
  return accounts;
}

}  // namespace salesforce
