#include "options.hpp"

#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <functional>
#include <map>

namespace bench {
namespace {

struct DataSet {
  Sizes sizes;
  double latencyMs;
  int runs;
};

// The named data sets. standard: latency matters, so the wall time shows how close the run
// comes to its lower bound; large: no latency, so CPU and memory per request show.
const std::map<std::string, DataSet, std::less<>>& dataSets() {
  static const std::map<std::string, DataSet, std::less<>> sets{
      {"standard", {{200, 100, 10, 5, 50, 10}, 2.0, 5}},
      // The standard set at a latency closer to the real services', where the economy mode's
      // share of the wall time is a target.
      {"standard-20ms", {{200, 100, 10, 5, 50, 10}, 20.0, 1}},
      {"large", {{2000, 1000, 10, 5, 100, 10}, 0.0, 3}},
      // For CI: every kind of request, in a second or two; never timed.
      {"smoke", {{6, 3, 3, 1, 12, 25}, 0.0, 1}},
  };
  return sets;
}

bool parseNumber(std::string_view text, std::int64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

bool parseNumber(std::string_view text, double& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

}  // namespace

std::string Sizes::generatorArgument() const {
  return fmt::format("accounts={},linked={},contacts={},linkedContacts={},devices={},stale={}", accounts,
                     linked, contacts, linkedContacts, devices, stale);
}

std::string usage() {
  return "usage: bench/run [--set standard|standard-20ms|large] [--smoke] [--limits] [--leftovers] "
         "[--concurrency] [--runs "
         "N] "
         "[--latency-ms X]\n"
         "                 [--accounts N] [--linked N] [--contacts N] [--linked-contacts N]\n"
         "                 [--devices N] [--stale PERCENT] [--work-dir DIR] [--baseline BINARY]\n"
         "  Each repetition runs both sync modes, each on its own sandbox: a first run, a second run\n"
         "  after a 2 % mutation, a second run after every fresh device checked in.\n"
         "  standard: accounts=200 linked=100 contacts=10 linked-contacts=5 devices=50 stale=10,\n"
         "            latency 2 ms, 5 repetitions; targets: full mode's first run within 1.10 x the\n"
         "            lower bound; economy: at most 15 Salesforce API calls and 40 % of full mode's\n"
         "            Atera requests after the mutation, at most 40 calls after the check-in, at most\n"
         "            3 % of full mode's calls on the first run\n"
         "  standard-20ms: the standard set at 20 ms, 1 repetition; the same targets, and economy's\n"
         "            wall time after the mutation at most 40 % of full mode's\n"
         "  large:    accounts=2000 linked=1000 contacts=10 linked-contacts=5 devices=100 stale=10,\n"
         "            latency 0, 3 repetitions; targets: full mode's first run at most 100 us of CPU per\n"
         "            request; every run of both modes at most 64 MiB peak RSS, with a spread under 10 %;\n"
         "            economy's peak RSS at most 2 x full mode's\n"
         "  --smoke:  a tiny set, one repetition, no target checked (for CI)\n"
         "  --limits: instead, each mode's first run under an Atera quota of 500 requests per 10 s\n"
         "            (waited out, then with ATERA_RATE_LIMIT at 95 % of it) and with 5 % of the Atera\n"
         "            and Salesforce requests answered 503, beside an unthrottled run; targets: zero\n"
         "            failed records and the unthrottled end state, wall at most 1.25 x (Atera requests\n"
         "            / 50 a second) waited out and 1.10 x the pace's bound paced with no 429; under\n"
         "            faults no run ends early, only creations answered 503 fail, and one more run\n"
         "            leaves the end state of unfaulted runs\n"
         "  --leftovers: instead, each mode's first run and its run after a 2 % mutation with LEFTOVERS=off\n"
         "            beside LEFTOVERS=report, each on its own sandbox of the same data: requests and\n"
         "            Salesforce API calls; target: report sends what off sends, plus in full mode the\n"
         "            asset query's pages\n"
         "  --concurrency: instead, economy mode's run after the 2 % mutation with ATERA_CONCURRENCY 1\n"
         "            and 4 side by side, free and under the quota of 500 per 10 s paced at 95 %, and\n"
         "            full mode's first run with 1; targets (standard-20ms only): full mode with 1 sends\n"
         "            exactly the data set's requests; both values leave the same end state and\n"
         "            requests; economy with 4 within 1.15 x latency x (sequential requests + reads in\n"
         "            flight / 4); paced with 4, no 429 and within 1.10 x (Atera requests / pace)\n"
         "  --baseline BINARY: also runs that other build of larkbridge, in full mode, on a sandbox of\n"
         "            the same data in each repetition, and prints its figures beside full mode's\n"
         "  Figures are medians over the repetitions, with their spread ((largest - smallest) / median);\n"
         "  targets are judged on the medians, and only for a named set with its own sizes and latency.\n";
}

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& problem) {
  Options options;
  options.set = "standard";
  std::map<std::string, std::string> given;  // option -> value, applied after the set
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--smoke") {
      options.set = "smoke";
      continue;
    }
    if (arg == "--limits") {
      options.limits = true;
      continue;
    }
    if (arg == "--leftovers") {
      options.leftovers = true;
      continue;
    }
    if (arg == "--concurrency") {
      options.concurrency = true;
      continue;
    }
    const bool takesValue = arg == "--set" || arg == "--runs" || arg == "--latency-ms" ||
                            arg == "--accounts" || arg == "--linked" || arg == "--contacts" ||
                            arg == "--linked-contacts" || arg == "--devices" || arg == "--stale" ||
                            arg == "--larkbridge" || arg == "--sandbox" || arg == "--work-dir" ||
                            arg == "--baseline";
    if (!takesValue) {
      problem = fmt::format("unknown option '{}'", arg);
      return std::nullopt;
    }
    if (i + 1 == args.size()) {
      problem = fmt::format("{} needs a value", arg);
      return std::nullopt;
    }
    if (arg == "--set") {
      options.set = args[++i];
    } else {
      given[arg] = args[++i];
    }
  }

  const auto set = dataSets().find(options.set);
  if (set == dataSets().end()) {
    problem = fmt::format("unknown set '{}' (standard, standard-20ms, large)", options.set);
    return std::nullopt;
  }
  options.sizes = set->second.sizes;
  options.latencyMs = set->second.latencyMs;
  options.runs = set->second.runs;
  options.checkTargets = options.set != "smoke";

  const std::map<std::string, std::int64_t*> sizeOptions{
      {"--accounts", &options.sizes.accounts}, {"--linked", &options.sizes.linked},
      {"--contacts", &options.sizes.contacts}, {"--linked-contacts", &options.sizes.linkedContacts},
      {"--devices", &options.sizes.devices},   {"--stale", &options.sizes.stale}};
  for (const auto& [name, value] : given) {
    if (const auto size = sizeOptions.find(name); size != sizeOptions.end()) {
      if (!parseNumber(value, *size->second)) {
        problem = fmt::format("{} needs a whole number, not '{}'", name, value);
        return std::nullopt;
      }
      options.checkTargets = false;
    } else if (name == "--latency-ms") {
      if (!parseNumber(value, options.latencyMs)) {
        problem = fmt::format("--latency-ms needs a number of milliseconds, not '{}'", value);
        return std::nullopt;
      }
      options.checkTargets = false;
    } else if (name == "--runs") {
      std::int64_t runs = 0;
      if (!parseNumber(value, runs) || runs < 1 || runs > 99) {
        problem = fmt::format("--runs needs a number from 1 to 99, not '{}'", value);
        return std::nullopt;
      }
      options.runs = static_cast<int>(runs);
    } else if (name == "--larkbridge") {
      options.larkbridge = value;
    } else if (name == "--sandbox") {
      options.sandbox = value;
    } else if (name == "--work-dir") {
      options.workDir = value;
    } else if (name == "--baseline") {
      options.baseline = value;
    }
  }
  if (options.sizes.linked > options.sizes.accounts ||
      options.sizes.linkedContacts > options.sizes.contacts || options.sizes.stale > 100) {
    problem = "sizes out of range: linked <= accounts, linked-contacts <= contacts, stale <= 100";
    return std::nullopt;
  }
  if (options.larkbridge.empty() || options.sandbox.empty()) {
    problem = "--larkbridge and --sandbox name the programs to run (bench/run gives them)";
    return std::nullopt;
  }
  // Each run starts its programs in a directory of its own.
  options.larkbridge = std::filesystem::absolute(options.larkbridge).string();
  options.sandbox = std::filesystem::absolute(options.sandbox).string();
  if (!options.baseline.empty()) {
    if (options.limits || options.concurrency) {
      problem = "--baseline is for the timed runs, not --limits or --concurrency";
      return std::nullopt;
    }
    options.baseline = std::filesystem::absolute(options.baseline).string();
    if (!std::filesystem::is_regular_file(options.baseline)) {
      problem = fmt::format("--baseline: no program '{}'", options.baseline);
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace bench
