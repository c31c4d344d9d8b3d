// larkbridge --check: every setting, then each service's access, without writing anything
// anywhere. One line per check on `out`, with a hint for each that fails.
#pragma once

#include <cstdio>

namespace larkbridge {

// Reads the settings as a run does but reports every problem at once, then logs in to
// Salesforce and reads the Asset_Atera__c description, reads one page of each Atera listing
// the run uses, and looks at the Teams address (nothing is posted). A check whose settings
// are missing is skipped. Returns the exit status: 0 when every check passed, else 1.
int check(std::FILE* out);

}  // namespace larkbridge
