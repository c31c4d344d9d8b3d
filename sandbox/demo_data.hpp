// The default data set of the demo: a handful of French client accounts, some already linked
// to Atera customers, their contacts, and devices of which some are stale.
#pragma once

#include "sandbox/data_set.hpp"
#include "sandbox/time_text.hpp"

namespace sandbox {

// Device times are relative to `now`, so the stale ones stay stale whenever the demo runs.
DataSet demoDataSet(Clock::time_point now);

}  // namespace sandbox
