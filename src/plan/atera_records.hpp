// Comparing an Atera customer or contact a run would write with the one Atera holds. Only the
// members the update request sends count (Atera's contact update cannot change an e-mail
// address, for instance), each in its JSON form, which is how both sides reach Atera.
#pragma once

#include "atera/contact.hpp"
#include "atera/customer.hpp"
#include "plan/change.hpp"

namespace plan {

// The members whose values differ; nothing when an update would leave the record as it is.
Changes customerChanges(const atera::Customer& wanted, const atera::Customer& held);
Changes contactChanges(const atera::Contact& wanted, const atera::Contact& held);

// The members a creation sets, leaving out empty, zero and false ones (before: empty).
Changes newCustomerValues(const atera::Customer& wanted);
Changes newContactValues(const atera::Contact& wanted);

}  // namespace plan
