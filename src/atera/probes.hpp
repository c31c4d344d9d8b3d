// The reads of a check: for each Atera resource a run uses, one request as small as it can
// be, so that the key's rights and the address are tried without writing anything.
#pragma once

#include <cstdint>

#include "atera/agent.hpp"
#include "atera/contact.hpp"
#include "atera/custom_field.hpp"
#include "atera/customer.hpp"
#include "atera/paging.hpp"
#include "common/error.hpp"

namespace atera {

// Given, with its own text, for an answer that does not decode as Atera's ("unmarshalling
// customers list: ...", "error unmarshalling custom field 'SalesforceID': ..."): the address
// is likely not Atera's. Compare with Error::is. Any other error is the request's own.
extern const common::Error ErrUnexpectedAnswer;

// The first page of the listing, of one item: its TotalItemCount counts them all.
common::Result<pagedResult<Customer>> ProbeCustomers();
common::Result<pagedResult<Contact>> ProbeContacts();
common::Result<pagedResult<Agent>> ProbeAgents(std::int64_t customerID);

// The contact's "SalesforceID" custom values.
common::Result<customField> ProbeLink(std::int64_t endUserID);

}  // namespace atera
