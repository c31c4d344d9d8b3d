// What LEFTOVERS=report costs: each mode's first run, and its second run after a 2 % mutation,
// with LEFTOVERS=off beside LEFTOVERS=report, each on a sandbox of the same data.
#pragma once

#include <string>

#include "options.hpp"

namespace bench {

// Exit status as the benchmark's: 0 done (targets met, or none checked), 1 a run was void,
// 3 a target was missed (report sent more than off's requests plus, in full mode, the asset
// query's pages).
int leftoversBenchmark(const Options& options, const std::string& workDir);

}  // namespace bench
