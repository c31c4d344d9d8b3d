// The benchmark of the Atera reads in flight (bench/run --concurrency): economy mode's run
// after a 2 % change with ATERA_CONCURRENCY 1 and 4 side by side, against the lower bound that
// concurrency allows, then under an Atera quota of 500 requests per 10 s paced at 95 %; and
// full mode's first run with one read at a time, whose requests must be exactly the ones the
// data set asks.
#pragma once

#include <string>

#include "options.hpp"

namespace bench {

// Exit status as the benchmark's: 0 done (targets met, or none checked), 1 a run was void,
// 3 a target was missed.
int concurrencyBenchmark(const Options& options, const std::string& workDir);

}  // namespace bench
