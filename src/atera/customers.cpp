// Customers are linked to Salesforce accounts by BusinessNumber; a customer whose number
// is not an 18-byte account id is not linked and stays out of the list.
#include <fmt/format.h>

#include <cstddef>
#include <utility>

#include "atera/customer.hpp"
#include "atera/request.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace atera {
namespace {

constexpr std::size_t kSalesforceIDLength = 18;

std::string customerPath(std::int64_t customerID) {
  if (customerID <= 0) return "customers";
  return fmt::format("customers/{}", customerID);
}

}  // namespace

Gathered<CustomerList> GetCustomers() {
  Gathered<CustomerList> result;
  result.err = readPages<Customer>(
      "customers", "CustomerID",
      [](std::int64_t page) {
        return fmt::format("{}?page={}&itemsInPage={}", "customers", page, kItemsInPage);
      },
      [&](Customer&& customer) {
        if (customer.BusinessNumber.size() != kSalesforceIDLength) return;
        std::string key = customer.BusinessNumber;
        result.list.insert_or_assign(std::move(key), std::move(customer));
      });
  return result;
}

common::Status Post(Customer& customer) {
  if (customer.CreatedOn.isZero()) customer.CreatedOn = common::Timestamp::now();

  auto body = common::json::encode(customer);
  if (!body) return common::fail("marshalling customer for POST: {}", body.error());

  Answer answer = request("POST", customerPath(customer.CustomerID), std::move(*body));
  if (answer.err) return common::fail(std::move(*answer.err));

  // The answer's members replace the record's; a failed decode leaves the record as sent.
  return common::json::decode(answer.data, customer);
}

}  // namespace atera
