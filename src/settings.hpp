// The run's own settings, read once by start-up and handed to what needs them. The services'
// settings (the Atera key and address, the Teams address, the Salesforce login address, the
// HTTP layer's time limit and retries, Atera's pace) live in their namespaces, which start-up
// fills from the same reading.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
};

struct Settings {
  SalesforceCredentials credentials;
  SyncMode mode = SyncMode::Full;               // SYNC_MODE
  std::string lockFile;                         // LOCK_FILE
  std::chrono::milliseconds runTimeout{0};      // RUN_TIMEOUT; zero for none
  std::chrono::milliseconds requestTimeout{0};  // HTTP_TIMEOUT; zero for none
  int retries = 4;                              // RETRIES
  std::int64_t ateraRateLimit = 0;              // ATERA_RATE_LIMIT, requests a minute; zero for none
  Monitoring monitoring;
  bool noProgress = false;  // NO_PROGRESS=1: no progress line, even on a terminal
};

}  // namespace larkbridge
