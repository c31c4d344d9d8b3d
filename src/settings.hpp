// Every setting, read once by start-up into one value and handed to what needs it. The
// services are given theirs from it, once, each through a function of its own (the Atera
// client, Teams, the Salesforce login address, the HTTP layer's limits), and keep them in
// their namespaces.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "atera/settings.hpp"
#include "notifs/webhook_format.hpp"
#include "quartzline/private_key.hpp"

namespace larkbridge {

// How a run decides what to write: every record, as the nightly job always has (full), or
// only what differs from what the services already hold, with the fewest requests (economy).
enum class SyncMode { Full, Economy };

// "full" or empty: Full; "economy": Economy; anything else: nothing.
inline std::optional<SyncMode> parseSyncMode(std::string_view text) {
  if (text.empty() || text == "full") return SyncMode::Full;
  if (text == "economy") return SyncMode::Economy;
  return std::nullopt;
}

// What a run does about the records the sync left behind (LEFTOVERS): nothing (off), tells
// them (report), or tells them and deletes the assets of devices gone from Atera (clean).
enum class LeftoversMode { Off, Report, Clean };

// "off" or empty: Off; "report": Report; "clean": Clean; anything else: nothing.
inline std::optional<LeftoversMode> parseLeftoversMode(std::string_view text) {
  if (text.empty() || text == "off") return LeftoversMode::Off;
  if (text == "report") return LeftoversMode::Report;
  if (text == "clean") return LeftoversMode::Clean;
  return std::nullopt;
}

// How start-up logs in to Salesforce, from SALESFORCE_AUTH: the SOAP password login
// (the default), the OAuth 2.0 client-credentials flow or the JWT bearer flow.
enum class SalesforceAuth { Password, ClientCredentials, Jwt };

// What the Salesforce login needs, in the order the password login takes them; then the
// login chosen and, for the client-credentials login, the secret (the client id is shared);
// for the JWT bearer login, the key and the audience (the user and the client id shared).
// Only the settings of the chosen login are read; the others stay empty.
struct SalesforceCredentials {
  std::string user;
  std::string password;
  std::string clientID;
  std::string securityToken;
  SalesforceAuth auth = SalesforceAuth::Password;
  std::string clientSecret;
  std::shared_ptr<const quartzline::RsaPrivateKey> privateKey;  // SALESFORCE_PRIVATE_KEY_FILE's
  std::string audience;  // SALESFORCE_JWT_AUDIENCE, or the login address's default
};

// What monitoring is told of each run: where its summary files go (SUMMARY_FILE,
// METRICS_FILE) and the dead-man switch it pings (PING_URL); empty: that one is left out.
struct Monitoring {
  std::string summaryFile;
  std::string metricsFile;
  std::string pingURL;
  // Whether a fatal end posts the failed night's card: TEAMS_REPORT_FATAL, put in force by
  // start-up once the run holds its lock (a refused lock or a bad setting posts none).
  bool fatalCard = false;
};

// The Atera client's: ATERA_TOKEN, ATERA_API_URL (closing slash included), ATERA_AUTH and
// ATERA_RATE_LIMIT (requests a minute; zero for none); and ATERA_CONCURRENCY, the run's
// Atera reads in flight at once (1 to 8; by default 1 in full mode, 4 in economy mode).
struct AteraSettings {
  std::string token;
  std::string baseURL;
  atera::AuthScheme auth = atera::AuthScheme::Auto;
  std::int64_t rateLimit = 0;
  int concurrency = 1;
};

// The report's webhook: TEAMS_URL (a secret) and TEAMS_WEBHOOK_FORMAT; and TEAMS_REPORT_FATAL=1,
// a short card when a run ends fatally.
struct TeamsSettings {
  std::string url;
  notifs::WebhookFormat format = notifs::WebhookFormat::Auto;
  bool reportFatal = false;
};

struct Settings {
  SalesforceCredentials credentials;
  std::string salesforceLoginURL;  // SALESFORCE_LOGIN_URL
  AteraSettings atera;
  TeamsSettings teams;
  SyncMode mode = SyncMode::Full;               // SYNC_MODE
  std::string lockFile;                         // LOCK_FILE
  std::chrono::milliseconds runTimeout{0};      // RUN_TIMEOUT; zero for none
  std::chrono::milliseconds requestTimeout{0};  // HTTP_TIMEOUT; zero for none
  int retries = 4;                              // RETRIES
  Monitoring monitoring;
  bool noProgress = false;                       // NO_PROGRESS=1: no progress line, even on a terminal
  LeftoversMode leftovers = LeftoversMode::Off;  // LEFTOVERS
  // LEFTOVERS_MAX_DELETE: the most assets a clean run deletes, 0 for no limit; none: the
  // larger of 50 and 5 % of the assets Salesforce holds.
  std::optional<std::int64_t> leftoversMaxDelete;
};

}  // namespace larkbridge
