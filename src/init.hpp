// Start-up: the settings file, the log level and the settings every later step reads.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/timestamp.hpp"

namespace larkbridge {

// The moment the run started, noted before the settings file is read; the run's report
// and its closing "Ended in" line measure from it.
inline common::Timestamp start;

// The lock file that keeps a second run from starting (LOCK_FILE, "larkbridge.lock" in the
// working directory by default), and the run's time limit (RUN_TIMEOUT; zero for none).
inline std::string LockFile;
inline std::chrono::milliseconds RunTimeout{0};

// A time-limit setting's value: whole or decimal seconds (at most three decimals, below a
// billion seconds); empty or 0 is no limit (zero). Nothing when the text is none of these.
std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text);

// How start-up logs in to Salesforce, from SALESFORCE_AUTH: the SOAP password login
// (the default) or the OAuth 2.0 client-credentials flow.
enum class SalesforceAuth { Password, ClientCredentials };

// What the Salesforce login needs, in the order the password login takes them; then the
// login chosen and, for the client-credentials login, the secret (the client id is shared).
// Only the settings of the chosen login are read; the others stay empty.
struct SalesforceCredentials {
  std::string user;
  std::string password;
  std::string clientID;
  std::string securityToken;
  SalesforceAuth auth = SalesforceAuth::Password;
  std::string clientSecret;
};

// The variable's value; defaultValue when it is unset or empty; and when that is empty
// too, the fatal "Environment variable '<keyName>' is not set" ends the process (while
// checkSettings runs, the message is collected and the empty text returned).
std::string checkEnv(std::string_view keyName, std::string_view defaultValue);

// The settings part of start-up: notes `start`, loads ".env" into the environment
// (variables already set win), sets the log level from LOG_LEVEL, stores the Atera key,
// the Teams address and the two service addresses in their namespaces. Ends the process
// on a missing setting or an invalid address. Returns the Salesforce credentials for the
// login that closes start-up.
SalesforceCredentials readSettings();

// The settings part of start-up as --check runs it: every problem that would end a run is
// collected, in the order a run would meet them, and reading goes on. Settings with a
// problem are left empty.
struct CheckedSettings {
  SalesforceCredentials credentials;
  std::vector<std::string> problems;
};
CheckedSettings checkSettings();

// Runs start-up once, before the run: the settings, the run lock (a run that cannot take
// it ends here, having sent nothing), the run's deadline, then the Salesforce login, which
// ends the process with "Failed login to salesforce : ..." when it fails.
void init();

}  // namespace larkbridge
