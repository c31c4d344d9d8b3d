// Start-up: the settings, the run lock, the run's deadline and the Salesforce login, in
// that order.
#pragma once

#include "settings.hpp"

namespace larkbridge {

// Runs start-up once, before the run: the settings (into `settings`), the run lock (a run
// that cannot take it ends here, having sent nothing), the run's deadline, then the
// Salesforce login, which ends the process with "Failed login to salesforce : ..." when it
// fails. From the settings on, an end by a signal or the deadline writes the summary files.
// A dry run clears the summary paths (it leaves no summary, however it ends) and only looks
// at the lock: it ends when a run holds it, and never holds it itself.
void init(Settings& settings, bool dryRun = false);

}  // namespace larkbridge
