// What a run did: the report as sent, the writes by kind and every record it failed to write.
// Below the run frame, so that the summary files and the write policies need nothing more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notifs/report.hpp"
#include "plan/tally.hpp"
#include "safety/stop.hpp"

namespace larkbridge {

// What a failed record is: a record the run failed to write (or chose not to create), or a
// listing that could not be read.
enum class RecordKind { Customer, Contact, Asset, ContactList, AgentList, AssetList };

// "customer", "contact", "asset" (as plan::kindName), "contact list", "agent list", "asset list".
std::string_view recordKindName(RecordKind kind);

// The kind a failed record is counted under; nothing for a listing.
std::optional<plan::Kind> countedKind(RecordKind kind);

// A kind's counters in the report: its records read (total), written (success) and failed
// (errors). The one mapping from a kind to the report's members, for every reader of them.
struct ReportCounters {
  std::int64_t notifs::Report::*total;
  std::int64_t notifs::Report::*success;
  std::int64_t notifs::Report::*errors;
};
ReportCounters reportCounters(plan::Kind kind);

// One customer, contact or asset that the run failed to write, or chose not to create, or a
// listing of an account's contacts or a customer's agents that could not be read.
struct FailedRecord {
  RecordKind kind = RecordKind::Customer;
  std::string salesforceID;      // the account's or the contact's; an asset's device GUID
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

}  // namespace larkbridge
