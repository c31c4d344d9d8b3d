// Values of the namespace fixed once at program start.
#pragma once

#include "common/timestamp.hpp"

namespace salesforce {

// The staleness cutoff of the asset upsert: the clock at program start minus 744 hours
// (31 days of 24 hours). Agents modified before it are skipped as orphans.
extern const common::Timestamp orphansDate;

}  // namespace salesforce
