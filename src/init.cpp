// The order of start-up is part of its behaviour: the start time comes before the
// settings file so that reading it counts in the run's duration; the file's notice is
// logged before LOG_LEVEL applies, so a quieter level never hides it; and the settings
// are read one by one in a fixed order, so that the first missing one is the one named.
#include "init.hpp"

#include <cstdint>
#include <cstdlib>

#include "atera/settings.hpp"
#include "common/http.hpp"
#include "common/log.hpp"
#include "common/redact.hpp"
#include "common/url.hpp"
#include "notifs/settings.hpp"
#include "run_lock.hpp"
#include "salesforce/client.hpp"
#include "salesforce/settings.hpp"
#include "settingsfile/settingsfile.hpp"
#include "stop.hpp"

namespace larkbridge {
namespace {

constexpr std::string_view kDefaultAteraURL = "https://app.atera.com/api/v3/";
constexpr std::string_view kDefaultSalesforceLoginURL = "https://login.salesforce.com";
constexpr std::string_view kDefaultLockFile = "larkbridge.lock";

std::string environmentValue(std::string_view keyName) {
  const char* value = std::getenv(std::string(keyName).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

void loadSettingsFile() {
  if (!settingsfile::Load({})) {
    common::log::info("No .env file found, getting environement variables from OS");
  }
}

// An optional service address: the default when unset or empty. The fatal message names
// the variable only, since an address may carry credentials in its user part or query.
std::string serviceAddress(std::string_view keyName, std::string_view defaultValue) {
  const std::string address = checkEnv(keyName, defaultValue);
  if (!common::isHttpAddress(address)) {
    common::log::fatal("Environment variable '{}' is not an http or https address", keyName);
  }
  return address;
}

// Which message the Teams webhook takes. The value is not echoed: a misplaced paste could
// be the webhook address itself.
notifs::WebhookFormat teamsWebhookFormat() {
  const auto format = notifs::parseWebhookFormat(checkEnv("TEAMS_WEBHOOK_FORMAT", "auto"));
  if (!format) {
    common::log::fatal("Environment variable 'TEAMS_WEBHOOK_FORMAT' must be auto, connector or workflows");
  }
  return *format;
}

// Which header carries the Atera key. The value is not echoed: it could be the key itself,
// pasted into the wrong variable.
atera::AuthScheme ateraAuth() {
  const auto scheme = atera::parseAuthScheme(checkEnv("ATERA_AUTH", "auto"));
  if (!scheme) common::log::fatal("Environment variable 'ATERA_AUTH' must be auto, bearer or x-api-key");
  return *scheme;
}

// Which login start-up uses. The value is not echoed: it could be a secret pasted into the
// wrong variable.
SalesforceAuth salesforceAuth() {
  const std::string name = checkEnv("SALESFORCE_AUTH", "password");
  if (name == "password") return SalesforceAuth::Password;
  if (name == "client_credentials") return SalesforceAuth::ClientCredentials;
  common::log::fatal("Environment variable 'SALESFORCE_AUTH' must be password or client_credentials");
}

// A time limit. The value is not echoed, like every other invalid value.
std::chrono::milliseconds timeLimit(std::string_view keyName) {
  const auto limit = parseSeconds(environmentValue(keyName));
  if (!limit) {
    common::log::fatal("Environment variable '{}' must be a number of seconds (0 or empty for no limit)",
                       keyName);
  }
  return *limit;
}

}  // namespace

std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text) {
  if (text.empty()) return std::chrono::milliseconds(0);
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  if (whole.empty() || whole.size() > 9 || !digits(whole)) return std::nullopt;
  if (point != std::string_view::npos && (fraction.empty() || fraction.size() > 3 || !digits(fraction))) {
    return std::nullopt;
  }
  std::int64_t millis = 0;
  for (char c : whole) millis = millis * 10 + (c - '0');
  millis *= 1000;
  std::int64_t scale = 100;
  for (char c : fraction) {
    millis += (c - '0') * scale;
    scale /= 10;
  }
  return std::chrono::milliseconds(millis);
}

std::string checkEnv(std::string_view keyName, std::string_view defaultValue) {
  std::string value = environmentValue(keyName);
  if (!value.empty()) return value;
  if (!defaultValue.empty()) return std::string(defaultValue);
  common::log::fatal("Environment variable '{}' is not set", keyName);
}

SalesforceCredentials readSettings() {
  // The asset pass's staleness cutoff and the logger (at level info) are statics of their
  // namespaces, so they exist before this runs.
  start = common::Timestamp::now();
  loadSettingsFile();
  common::log::setLevel(common::log::parseLevel(checkEnv("LOG_LEVEL", "info")));

  // Each secret is known to the redaction as soon as it is read, before anything can echo it.
  atera::Token = checkEnv("ATERA_TOKEN", "");
  common::addSecret(atera::Token);
  notifs::URL = checkEnv("TEAMS_URL", "");
  common::addSecretAddress(notifs::URL);
  SalesforceCredentials credentials;
  // Read before the Salesforce settings, since it decides which of them are required; the
  // password login's settings keep their order.
  credentials.auth = salesforceAuth();
  if (credentials.auth == SalesforceAuth::Password) {
    credentials.user = checkEnv("SALESFORCE_USER", "");
    credentials.password = checkEnv("SALESFORCE_PWD", "");
    common::addSecret(credentials.password);
    credentials.clientID = checkEnv("SALESFORCE_CLIENT_ID", "");
    credentials.securityToken = checkEnv("SALESFORCE_SECURITY_TOKEN", "");
    common::addSecret(credentials.securityToken);
  } else {
    credentials.clientID = checkEnv("SALESFORCE_CLIENT_ID", "");
    credentials.clientSecret = checkEnv("SALESFORCE_CLIENT_SECRET", "");
    common::addSecret(credentials.clientSecret);
  }

  // Read after the required settings, so that a missing required one is still the one named.
  atera::BaseURL = serviceAddress("ATERA_API_URL", kDefaultAteraURL);
  atera::Auth = ateraAuth();
  salesforce::LoginURL = serviceAddress("SALESFORCE_LOGIN_URL", kDefaultSalesforceLoginURL);
  notifs::TeamsWebhookFormat = teamsWebhookFormat();
  LockFile = checkEnv("LOCK_FILE", kDefaultLockFile);
  common::http::RequestTimeout = timeLimit("HTTP_TIMEOUT");
  RunTimeout = timeLimit("RUN_TIMEOUT");

  return credentials;
}

void init() {
  const SalesforceCredentials credentials = readSettings();
  // Before the first outside call: a run that cannot have the lock has sent nothing.
  if (auto locked = lockRun(LockFile); !locked) common::log::fatal("Run not started: {}", locked.error());
  if (RunTimeout.count() > 0) {
    const auto sinceStart = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        common::Timestamp::now().since(start));
    setRunDeadline(std::chrono::steady_clock::now() + RunTimeout - sinceStart, RunTimeout);
  }
  // The login is start-up's last step and its only outside call.
  const common::Status login =
      credentials.auth == SalesforceAuth::ClientCredentials
          ? salesforce::InitClientCredentials(credentials.clientID, credentials.clientSecret)
          : salesforce::InitClient(credentials.user, credentials.password, credentials.clientID,
                                   credentials.securityToken);
  if (!login) common::log::fatal("Failed login to salesforce : {}", login.error());
}

}  // namespace larkbridge
