// The order of start-up is part of its behaviour: the start time comes before the
// settings file so that reading it counts in the run's duration; the file's notice is
// logged before LOG_LEVEL applies, so a quieter level never hides it; and the settings
// are read one by one in a fixed order, so that the first missing one is the one named.
#include "init.hpp"

#include <cstdlib>

#include "atera/settings.hpp"
#include "common/log.hpp"
#include "common/url.hpp"
#include "notifs/settings.hpp"
#include "salesforce/client.hpp"
#include "salesforce/settings.hpp"
#include "settingsfile/settingsfile.hpp"

namespace larkbridge {
namespace {

constexpr std::string_view kDefaultAteraURL = "https://app.atera.com/api/v3/";
constexpr std::string_view kDefaultSalesforceLoginURL = "https://login.salesforce.com";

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

// Which login start-up uses. The value is not echoed: it could be a secret pasted into the
// wrong variable.
SalesforceAuth salesforceAuth() {
  const std::string name = checkEnv("SALESFORCE_AUTH", "password");
  if (name == "password") return SalesforceAuth::Password;
  if (name == "client_credentials") return SalesforceAuth::ClientCredentials;
  common::log::fatal("Environment variable 'SALESFORCE_AUTH' must be password or client_credentials");
}

}  // namespace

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

  atera::Token = checkEnv("ATERA_TOKEN", "");
  notifs::URL = checkEnv("TEAMS_URL", "");
  SalesforceCredentials credentials;
  // Read before the Salesforce settings, since it decides which of them are required; the
  // password login's settings keep their order.
  credentials.auth = salesforceAuth();
  if (credentials.auth == SalesforceAuth::Password) {
    credentials.user = checkEnv("SALESFORCE_USER", "");
    credentials.password = checkEnv("SALESFORCE_PWD", "");
    credentials.clientID = checkEnv("SALESFORCE_CLIENT_ID", "");
    credentials.securityToken = checkEnv("SALESFORCE_SECURITY_TOKEN", "");
  } else {
    credentials.clientID = checkEnv("SALESFORCE_CLIENT_ID", "");
    credentials.clientSecret = checkEnv("SALESFORCE_CLIENT_SECRET", "");
  }

  // Read after the required settings, so that a missing required one is still the one named.
  atera::BaseURL = serviceAddress("ATERA_API_URL", kDefaultAteraURL);
  salesforce::LoginURL = serviceAddress("SALESFORCE_LOGIN_URL", kDefaultSalesforceLoginURL);
  notifs::TeamsWebhookFormat = teamsWebhookFormat();

  return credentials;
}

void init() {
  const SalesforceCredentials credentials = readSettings();
  // The login is start-up's last step and its only outside call.
  const common::Status login =
      credentials.auth == SalesforceAuth::ClientCredentials
          ? salesforce::InitClientCredentials(credentials.clientID, credentials.clientSecret)
          : salesforce::InitClient(credentials.user, credentials.password, credentials.clientID,
                                   credentials.securityToken);
  if (!login) common::log::fatal("Failed login to salesforce : {}", login.error());
}

}  // namespace larkbridge
