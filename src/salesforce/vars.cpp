#include "salesforce/vars.hpp"

#include <chrono>

namespace salesforce {

// Initialised with the program's statics, before start-up runs, so every customer of a run
// is judged against the same cutoff.
const common::Timestamp orphansDate = common::Timestamp::now().plus(-std::chrono::hours(744));

}  // namespace salesforce
