/*
 * Turns the command line into one Command and answers the commands that need nothing but text.
 * parse reads the arguments into flags, then picks a single action by a fixed precedence, or stops
 * at the first argument it can't accept. answer takes that Command, prints the help, the version
 * or the usage error, and returns the exit status for it. For the actions that do real work it
 * prints nothing and returns 0, so its caller has to tell them apart by command.action. No state
 * is kept between the two calls.
 */
#include "startup/cli.hpp"

#include <fmt/format.h>

#include "startup/status.hpp"
#include "version.hpp"

namespace larkbridge::cli {
namespace {

// Kept to the width of a terminal; the README holds the full settings table.
constexpr std::string_view kHelp =
    R"(Usage: larkbridge [--dry-run | --check | --status [INSTANCE] | --help | --version]

Runs one synchronisation: every Salesforce account of type Client and its contacts to Atera
customers and contacts, the devices of every linked Atera customer to Salesforce
Asset_Atera__c records, then a French summary of the run to a Microsoft Teams channel.

Options:
  (none)      one run with the settings below
  --dry-run   read everything as a run in the chosen SYNC_MODE would and print what it
              would create, update, adopt or skip, with the values it would change, then
              the counts; nothing is written and no report is posted (the log goes to
              standard error, the plan to standard output)
  --check     check every setting, then the Salesforce login and Asset_Atera__c, the
              Atera key and its rights, and the Teams address, writing nothing; one
              line per check
  --status [INSTANCE]
              show what the last run's summary says: when it ran, how long, its
              outcome, the counts and the first failed records, and how old it is.
              Reads SUMMARY_FILE (the environment, else the settings file), else
              /var/lib/larkbridge/summary.json; with INSTANCE, that of
              larkbridge@INSTANCE.service, /var/lib/larkbridge/INSTANCE/summary.json.
              Exit status 0: the run reached its end without a failed record; 1: it
              did not; 3: no summary to read
  --help      show this help and exit
  --version   show the version and exit

Settings (environment variables; a .env file in the working directory, or the systemd
credential env when $CREDENTIALS_DIRECTORY holds one, fills those unset; each secret
ATERA_TOKEN, TEAMS_URL, SALESFORCE_PWD, SALESFORCE_SECURITY_TOKEN, SALESFORCE_CLIENT_SECRET
may instead be NAME_FILE, a file holding the value):
  ATERA_TOKEN                the Atera API key (required)
  TEAMS_URL                  the Teams webhook address (required)
  SALESFORCE_AUTH            password (default), client_credentials or jwt
  SALESFORCE_USER            the Salesforce user name (required with password and jwt)
  SALESFORCE_PWD             its password (required with password)
  SALESFORCE_SECURITY_TOKEN  its security token (required with password)
  SALESFORCE_CLIENT_ID       the client id (required); with client_credentials and jwt
                             the app's consumer key
  SALESFORCE_CLIENT_SECRET   the consumer secret (required with client_credentials)
  SALESFORCE_PRIVATE_KEY_FILE  the RSA private key (PEM) of the app's certificate
                             (required with jwt)
  SALESFORCE_JWT_AUDIENCE    with jwt, the assertion's audience (default by the login
                             address: https://test.salesforce.com for a sandbox org, else
                             https://login.salesforce.com)
  SYNC_MODE                  full (default: every record written each run) or economy
                             (only what differs from the services' records, fewest calls)
  LEFTOVERS                  off (default), report (tell the assets of devices gone from
                             Atera and the Atera customers and contacts whose Salesforce
                             side is gone) or clean (report, and delete those assets)
  LEFTOVERS_MAX_DELETE       with clean, the most assets a run deletes (0: no limit;
                             default: the larger of 50 and 5 % of the assets held)
  ATERA_AUTH                 auto (default: Bearer for a JWT key), bearer or x-api-key
  ATERA_API_URL              default https://app.atera.com/api/v3/
  SALESFORCE_LOGIN_URL       default https://login.salesforce.com
  TEAMS_WEBHOOK_FORMAT       auto (default), workflows or connector
  TEAMS_REPORT_FATAL         1, true or yes: a run that ends fatally posts a short card
                             (default: none)
  LOG_LEVEL                  debug, info (default), warn, error, fatal or disable
  LOG_FORMAT                 text (default) or json (one JSON object a line)
  NO_PROGRESS                1, true or yes: no progress line, even on a terminal
  LOCK_FILE                  the lock file that keeps two runs apart (default larkbridge.lock)
  HTTP_TIMEOUT               seconds one request may take (0 or empty: no limit, the default)
  RUN_TIMEOUT                seconds the whole run may take (0 or empty: no limit, the default)
  RETRIES                    times a request may go again after a 429, or, safe to repeat,
                             after a 502, 503, 504 or lost connection: 0 to 10 (default 4)
  ATERA_RATE_LIMIT           the most Atera requests a minute, spaced evenly (empty or 0:
                             no pacing, the default)
  ATERA_CONCURRENCY          Atera reads in flight at once, 1 to 8 (default 1 in full
                             mode, 4 in economy mode); writes always go one at a time
  SSL_CERT_FILE, CURL_CA_BUNDLE, SSL_CERT_DIR
                             your own CA file or folder, as for the curl command line
  LARKBRIDGE_CORE_DUMPS      1 allows core files (off by default: they hold the secrets);
                             read from the environment only, never from .env
  SUMMARY_FILE               a JSON summary of each run is written there (optional)
  METRICS_FILE               the run's metrics for node_exporter's textfile collector
                             are written there (optional)
  PING_URL                   a dead-man switch pinged at each run's start and end with
                             its exit status (optional; https)
  The word values (SALESFORCE_AUTH, SYNC_MODE, LEFTOVERS, ATERA_AUTH, TEAMS_WEBHOOK_FORMAT,
  LOG_LEVEL, LOG_FORMAT) are taken in any case; a name in the settings file that is one or two
  letters from a setting's is warned about.

Exit status:
  0  the run reached its end, single failed records included (--check: every check passed;
     --dry-run: the plan was made; --status: the last run reached its end without a
     failed record)
  1  a fatal condition: a missing or invalid setting, a failed login, a listing that
     could not be read, a report that could not be sent (--check: a check failed);
     or the run's time limit (RUN_TIMEOUT) was reached (--status: the last run failed
     records, ended fatally or was interrupted)
  2  an unknown argument
  3  --status: no summary to read (missing, unreadable, or not a larkbridge summary)
  128+n  stopped by signal n: 143 for SIGTERM, 130 for SIGINT, 129 for SIGHUP
)";

}  // namespace

// Every element is examined from index 0, so the span must leave out the program's own name, which
// would otherwise be refused as an unknown argument. Flags are only collected in the loop and
// weighed after it, so the order of options doesn't matter: "--check --help" and "--help --check"
// both give Help. An argument that isn't accepted wins over all of them, even when it comes after
// --help.
Command parse(std::span<const char* const> arguments) {
  bool help = false;
  bool version = false;
  bool check = false;
  bool dryRun = false;
  bool status = false;
  // Stays empty when --status has no name after it. With --status given more than once, the last
  // name given holds.
  std::string instance;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const char* argument = arguments[i];
    // A string_view must not be built from a null pointer, so a null argument becomes an empty
    // view. That matches no option and ends as Usage, as an empty argument does.
    const std::string_view a = argument == nullptr ? std::string_view() : std::string_view(argument);
    if (a == "--status") {
      status = true;
      // An instance name may follow; an option does not count as one.
      if (i + 1 < arguments.size() && arguments[i + 1] != nullptr && arguments[i + 1][0] != '-') {
        // Moving i on consumes the name, so the loop doesn't meet it again as an unknown argument.
        // With {"--status", "paris"}, i goes from 0 to 1 here and the loop then ends at 2.
        const std::string_view name = arguments[++i];
        // The refused name travels as the unknown argument. It can't begin with "-" here, so
        // answer reports it without echoing it.
        if (!isInstanceName(name)) return {Action::Usage, std::string(name), {}};
        instance = name;
      }
    } else if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else if (a == "--check") {
      check = true;
    } else if (a == "--dry-run") {
      dryRun = true;
    } else {
      // Options are compared whole, so "--check=1" lands here too. The first such argument ends
      // the parsing and those after it are not looked at.
      return {Action::Usage, std::string(a), {}};
    }
  }
  // From here the order of the tests is the precedence. The options that only show something come
  // before those that contact the services, and the plain run comes last: "--dry-run --check"
  // gives Check, and "--status paris --help" gives Help with the name dropped.
  if (help) return {Action::Help, {}, {}};
  if (version) return {Action::Version, {}, {}};
  if (status) return {Action::Status, {}, instance};
  if (check) return {Action::Check, {}, {}};
  if (dryRun) return {Action::DryRun, {}, {}};
  // Reached only when no flag was set, which includes an empty argument list. A new option
  // therefore needs its own test above, or giving it would start a real run.
  return {Action::Run, {}, {}};
}

std::string helpText() { return std::string(kHelp); }

// The line feed is part of the text, so answer adds none. With version 1.2 and revision abc the
// result is "larkbridge 1.2 (git abc)"; an empty revision leaves out the parentheses.
std::string versionText() {
  if (revision().empty()) return fmt::format("larkbridge {}\n", version());
  return fmt::format("larkbridge {} (git {})\n", version(), revision());
}

// Text that was asked for goes to out, and the usage error goes to err, so that redirected output
// doesn't mix with it.
int answer(const Command& command, std::FILE* out, std::FILE* err) {
  switch (command.action) {
    case Action::Help:
      // Passed as an argument and not as the format string, so that a brace in the help text would
      // be printed as it is.
      fmt::print(out, "{}", kHelp);
      return 0;
    case Action::Version:
      fmt::print(out, "{}", versionText());
      return 0;
    case Action::Usage:
      // An option-like typo is named up to any "="; nothing else is echoed, since a value
      // pasted onto the command line by mistake could be a secret and this text may end in
      // a log.
      if (command.unknownArgument.starts_with('-')) {
        // The view is taken before substr on purpose: substr on the string itself would return a
        // temporary, and name would point into it after its end. Without "=", find gives npos and
        // the whole argument is kept; "--token=abc" gives "--token".
        const std::string_view name =
            std::string_view(command.unknownArgument).substr(0, command.unknownArgument.find('='));
        fmt::print(err, "larkbridge: unknown option '{}'\n\n{}", name, kHelp);
      } else {
        // Also covers a refused instance name and an empty or null argument.
        fmt::print(err, "larkbridge: unexpected argument (only the options below are taken)\n\n{}", kHelp);
      }
      return kUsageStatus;
    // Listed one by one without a default, so that a compiler which checks switches over enums can
    // point out an action added later.
    case Action::Run:
    case Action::DryRun:
    case Action::Check:
    case Action::Status:
      break;
  }
  return 0;
}

}  // namespace larkbridge::cli
