// The run frame: the account and contact pass, the asset pass, the report, the final line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/timestamp.hpp"
#include "notifs/report.hpp"
#include "plan/plan.hpp"
#include "plan/tally.hpp"
#include "stop.hpp"

namespace larkbridge {

// One customer, contact or asset that the run failed to write, or chose not to create, or a
// listing of an account's contacts or a customer's agents that could not be read.
struct FailedRecord {
  std::string kind;          // "customer", "contact", "asset", "contact list", "agent list" or "asset list"
  std::string salesforceID;  // the account's or the contact's; an asset's device GUID
  std::int64_t ateraNumber = 0;  // CustomerID or EndUserID; 0 when it has none in Atera
  std::string cause;             // the error's text, or why the record was not created
};

// How a run ended: its exit status (0 at its end; 128 + the signal's number after a signal;
// 1 after the run timeout), what stopped it early, the report as sent, and every failed
// record in the order met.
struct RunResult {
  int exitStatus = 0;
  std::optional<Interruption> interruption;
  notifs::Report report;
  std::vector<FailedRecord> failures;
  // The writes by kind and how they went.
  plan::Tallies writes;
};

// Runs both passes, stopping between records when asked to (see stop.hpp), logs the
// Salesforce API usage when Salesforce reported it ("Salesforce API usage 1234/15000", also
// kept in the report), posts the report and logs "Ended in" or the interruption line. A read
// at the start of the first pass that fails (not because the run was stopped), or a report
// that cannot be sent, ends the process. In economy mode (SYNC_MODE) only what differs from
// the services' records is written, and an info line gives the writes by kind. With
// `dryRun`, the same reads are made and nothing is written or reported: each write goes to
// the plan instead, which closes with its counts.
RunResult run(const common::Timestamp& start, plan::Plan* dryRun = nullptr);

}  // namespace larkbridge
