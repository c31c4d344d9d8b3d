// The benchmark of a run within the services' limits (bench/run --limits): each sync mode's
// first run over the set under an Atera quota of 500 requests per 10 seconds, waited out and
// then paced to 95 % of it, and with 5 % of the Atera and Salesforce requests answered 503,
// each beside an unthrottled run of the same set.
#pragma once

#include <string>

#include "options.hpp"

namespace bench {

// Exit status as the benchmark's: 0 done (targets met, or none checked), 1 a run was void,
// 3 a target was missed.
int limitsBenchmark(const Options& options, const std::string& workDir);

}  // namespace bench
