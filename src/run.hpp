// The run frame: the account and contact pass, the asset pass, the report, the final line.
#pragma once

#include "common/timestamp.hpp"
#include "plan/plan.hpp"
#include "run_result.hpp"
#include "settings.hpp"

namespace larkbridge {

// Runs both passes, stopping between records when asked to (see stop.hpp), logs the
// Salesforce API usage when Salesforce reported it ("Salesforce API usage 1234/15000", also
// kept in the report), posts the report and logs "Ended in" or the interruption line. A read
// at the start of the first pass that fails (not because the run was stopped), or a report
// that cannot be sent, ends the process. In economy mode (the settings' SYNC_MODE) only what
// differs from the services' records is written, and an info line gives the writes by kind.
// With `dryRun`, the same reads are made and nothing is written or reported: each write goes
// to the plan instead, which closes with its counts. A fatal end writes the summary files
// named by the settings.
RunResult run(const Settings& settings, const common::Timestamp& start, plan::Plan* dryRun = nullptr);

}  // namespace larkbridge
