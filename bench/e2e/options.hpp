// The end-to-end benchmark's command line: which data set, how slow the services are, how
// many runs, and where the two programs are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// The sizes of a generated data set, as larkbridge-sandbox --generate takes them.
struct Sizes {
  std::int64_t accounts = 0;        // client accounts
  std::int64_t linked = 0;          // of those, already linked to an Atera customer
  std::int64_t contacts = 0;        // Salesforce contacts per account
  std::int64_t linkedContacts = 0;  // of those, already linked in Atera (linked accounts only)
  std::int64_t devices = 0;         // agents per linked customer
  std::int64_t stale = 0;           // percent of agents not modified for over 31 days

  std::string generatorArgument() const;
};

struct Options {
  std::string set;  // "standard", "large" or "smoke"
  Sizes sizes;
  double latencyMs = 0;      // injected by the sandbox into every service request
  int runs = 1;              // repetitions, each of three runs per mode
  bool checkTargets = true;  // off for the smoke set and once a size or the latency is changed
  bool limits = false;       // the runs within the services' limits instead (see limits.hpp)
  bool leftovers = false;    // LEFTOVERS=off beside report instead (see leftovers.hpp)
  bool concurrency = false;  // the Atera reads in flight instead (see concurrency.hpp)
  std::string larkbridge;    // the programs under test
  std::string sandbox;
  std::string baseline;  // another build of larkbridge run in full mode on the same data; empty for none
  std::string workDir;   // where runs keep their logs; a fresh temporary one when empty
};

// Parses the arguments (without the program name). Gives the options, or the text of what
// is wrong.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& problem);

// The option summary printed for --help and after a bad command line.
std::string usage();

}  // namespace bench
