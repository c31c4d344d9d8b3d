// The Atera resources the client uses, as paths relative to BaseURL: one home for each, for
// the readers, the writers and the probes alike.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace atera::paths {

inline constexpr std::string_view kCustomers = "customers";
inline constexpr std::string_view kContacts = "contacts";
inline constexpr std::string_view kAgents = "agents";  // every customer's agents

// "customers/<id>"; "customers" for a customer without a number yet (a creation).
inline std::string customer(std::int64_t customerID) {
  if (customerID <= 0) return std::string(kCustomers);
  return fmt::format("{}/{}", kCustomers, customerID);
}

// "contacts/<id>"; "contacts" for a contact without a number yet (a creation).
inline std::string contact(std::int64_t endUserID) {
  if (endUserID <= 0) return std::string(kContacts);
  return fmt::format("{}/{}", kContacts, endUserID);
}

// "customvalues/contactfield/<id>/SalesforceID": the contact's link to Salesforce.
inline std::string link(std::int64_t endUserID) {
  return fmt::format("customvalues/contactfield/{}/SalesforceID", endUserID);
}

// "agents/customer/<id>": one customer's agents.
inline std::string customerAgents(std::int64_t customerID) {
  return fmt::format("{}/customer/{}", kAgents, customerID);
}

}  // namespace atera::paths
