// The run's account of its records: the report's counters, the writes by kind and the failed
// records. The one place where a failed record is kept, and where a failed customer or
// contact gets its error line.
#pragma once

#include <cstdint>
#include <functional>

#include "notifs/report.hpp"
#include "plan/tally.hpp"
#include "run/run_result.hpp"

namespace larkbridge {

// How one write went, as the run counts it.
enum class WriteOutcome {
  Created,
  Updated,    // adopted records included
  Written,    // created or updated, the answer does not say which
  Unchanged,  // the service holds it as it would be written
  Skipped,    // left out on purpose (a stale device)
  Planned,    // put in the dry run's plan
  Failed,
};

class Ledger {
 public:
  explicit Ledger(RunResult& result) : result_(result) {}

  // Called after each record counted, failed ones included (the run's progress).
  void observe(std::function<void(plan::Kind)> observer) { observer_ = std::move(observer); }

  notifs::Report& report() { return result_.report; }
  const RunResult& result() const { return result_; }

  // One record more of the kind, in the report's total (customers are counted at once).
  void listed(plan::Kind kind, std::int64_t count = 1);
  // A record that did not fail: a success of the report, and its kind of write.
  void counted(plan::Kind kind, WriteOutcome outcome, std::int64_t count = 1);
  // A customer or contact that could not be written or was left out: one error line naming
  // it, "Failed to write contact for Salesforce contact 003... (Atera contact 57): <cause>".
  void writeFailed(FailedRecord failure);
  // An asset that could not be written, after the asset writes' own "failed upsert for" line:
  // one error line naming its device, "Failed to write asset for device <GUID>: <cause>"
  // (none once Salesforce's allowance is spent, which the run says once).
  void assetFailed(FailedRecord failure);
  // A listing that could not be read: its error alone, at error level.
  void listingFailed(FailedRecord failure);
  // A failure kept without a line of its own (its caller has logged it).
  void keep(FailedRecord failure);

 private:
  void failedWrite(plan::Kind kind, FailedRecord failure);

  RunResult& result_;
  std::function<void(plan::Kind)> observer_;
};

}  // namespace larkbridge
