// Customers are linked to Salesforce accounts by BusinessNumber; a customer whose number
// is neither an 18-byte account id nor its 15-byte short form is not linked and stays out.
#include <fmt/format.h>

#include <cstddef>
#include <utility>

#include "atera/action_id.hpp"
#include "atera/customer.hpp"
#include "atera/paths.hpp"
#include "atera/request.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace atera {
namespace {

constexpr std::size_t kSalesforceIDLength = 18;
constexpr std::size_t kShortSalesforceIDLength = 15;

// Atera's published API answers a creation or an update with {"ActionID":"<CustomerID>"}
// rather than the customer: without its number a new customer's contacts could only be
// filed under its name. An answer that carries "CustomerID" has already given it.
common::Status takeActionID(std::string_view data, Customer& customer) {
  auto document = common::json::parse(data);
  if (!document) return {};  // cannot happen: the answer has just been decoded
  const auto* customerID = answerMember(*document, "CustomerID");
  if (customerID != nullptr && !customerID->is_null()) return {};
  const auto* actionID = answerMember(*document, "ActionID");
  if (actionID == nullptr || actionID->is_null()) return {};
  auto number = actionNumber(*actionID);
  if (!number) return common::fail("converting ActionID to int: {}", number.error());
  customer.CustomerID = *number;
  return {};
}

}  // namespace

CustomerListing GetCustomers() {
  CustomerListing result;
  result.err = readPages<Customer>("customers", "CustomerID", paths::kCustomers, [&](Customer&& customer) {
    const std::size_t length = customer.BusinessNumber.size();
    if (length == kShortSalesforceIDLength) {
      std::string key = customer.BusinessNumber;
      result.shortForm[std::move(key)].push_back(std::move(customer));
      return;
    }
    if (length != kSalesforceIDLength) return;
    std::string key = customer.BusinessNumber;
    result.list.insert_or_assign(std::move(key), std::move(customer));
  });
  return result;
}

common::Status Post(Customer& customer) {
  if (customer.CreatedOn.isZero()) customer.CreatedOn = common::Timestamp::now();

  auto body = common::json::encode(customer);
  if (!body) return common::fail("marshalling customer for POST: {}", body.error());

  const Repeat repeat = customer.CustomerID > 0 ? Repeat::Safe : Repeat::Never;
  Answer answer = request("POST", paths::customer(customer.CustomerID), std::move(*body), repeat);
  if (answer.err) return common::fail(std::move(*answer.err));

  // The answer's members replace the record's; a failed decode leaves the record as sent.
  if (auto decoded = common::json::decode(answer.data, customer); !decoded) return decoded;
  return takeActionID(answer.data, customer);
}

}  // namespace atera
