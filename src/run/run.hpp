// The run frame: the account and contact pass, the asset pass, the report, the final line.
#pragma once

#include "common/timestamp.hpp"
#include "plan/plan.hpp"
#include "run/run_result.hpp"
#include "settings.hpp"

namespace larkbridge {

// Runs both passes, stopping between records when asked to (see stop.hpp), logs the
// Salesforce API usage when Salesforce reported it ("Salesforce API usage 1234/15000", also
// kept in the report), posts the report and logs "Ended in" or the interruption line. A read
// at the start of the first pass that fails (not because the run was stopped), or a report
// that cannot be sent, ends the process. In economy mode (the settings' SYNC_MODE) only what
// differs from the services' records is written, and an info line gives the writes by kind.
// With `dryRun`, the same reads are made and nothing is written or reported: each write goes
// to the plan instead, which closes with its counts. `result` is the run's account as it
// grows, so that a fatal end finds it as it stands (see monitoring/run_end.hpp); it is whole
// when the run returns, its exit status included.
void run(const Settings& settings, const common::Timestamp& start, RunResult& result,
         plan::Plan* dryRun = nullptr);

}  // namespace larkbridge
