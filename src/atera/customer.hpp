// Atera customers: the record, the list of customers linked to Salesforce accounts, and
// the operations that read them all and create or update one.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "atera/paging.hpp"
#include "common/error.hpp"
#include "common/json/fields.hpp"
#include "common/timestamp.hpp"

namespace atera {

// One Atera customer; BusinessNumber holds the linked Salesforce account's 18-byte id.
struct Customer {
  std::int64_t CustomerID = 0;
  std::string CustomerName;
  common::Timestamp CreatedOn;
  common::Timestamp LastModified;
  std::string BusinessNumber;
  std::string Domain;
  std::string Address;
  std::string City;
  std::string State;
  std::string Country;
  std::string Phone;
  std::string Fax;
  std::string Notes;
  std::string Logo;
  std::string Links;
  double Longitude = 0;
  double Latitude = 0;
  std::string ZipCodeStr;

  static constexpr auto fields() {
    using common::json::field;
    return std::tuple{field("CustomerID", &Customer::CustomerID),
                      field("CustomerName", &Customer::CustomerName),
                      field("CreatedOn", &Customer::CreatedOn),
                      field("LastModified", &Customer::LastModified),
                      field("BusinessNumber", &Customer::BusinessNumber),
                      field("Domain", &Customer::Domain),
                      field("Address", &Customer::Address),
                      field("City", &Customer::City),
                      field("State", &Customer::State),
                      field("Country", &Customer::Country),
                      field("Phone", &Customer::Phone),
                      field("Fax", &Customer::Fax),
                      field("Notes", &Customer::Notes),
                      field("Logo", &Customer::Logo),
                      field("Links", &Customer::Links),
                      field("Longitude", &Customer::Longitude),
                      field("Latitude", &Customer::Latitude),
                      field("ZipCodeStr", &Customer::ZipCodeStr)};
  }
};

// Linked customers by BusinessNumber (always 18 bytes).
using CustomerList = std::unordered_map<std::string, Customer>;
using customersResult = pagedResult<Customer>;

// Every listed customer whose BusinessNumber is 18 bytes long, by number (`list`), a later
// one replacing an earlier one with the same number; and those whose number is 15 bytes long,
// the case-sensitive short form of an account id, by number, all of them (`shortForm`).
struct CustomerListing : Gathered<CustomerList> {
  std::unordered_map<std::string, std::vector<Customer>> shortForm;
};

// Lists every customer. On an error the listing holds the customers of the pages before the
// failing one.
CustomerListing GetCustomers();

// Creates the customer (CustomerID 0 or less) or updates it, filling a zero CreatedOn with
// the current time first. The answer's members replace the record's values.
common::Status Post(Customer& customer);

}  // namespace atera
