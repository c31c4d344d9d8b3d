// The run frame: the account and contact pass, the asset pass, the report, the final line.
#pragma once

#include "atera/customer.hpp"
#include "common/timestamp.hpp"
#include "notifs/report.hpp"

namespace larkbridge {

// Reads the linked Atera customers and contacts and the Salesforce client accounts (a
// failure of any of the three ends the process), then writes every account to Atera as a
// customer and every contact of it as a contact. Returns the Atera customers as read
// before any write: the asset pass works on them.
atera::CustomerList accountAndContactPass(notifs::Report& report);

// Lists the agents of every customer read by the first pass and upserts them into
// Salesforce as assets of the customer's account.
void assetPass(const atera::CustomerList& ateraCustomers, notifs::Report& report);

// Runs both passes, posts the report and logs "Ended in". Returns the exit status (0).
int run(const common::Timestamp& start);

}  // namespace larkbridge
