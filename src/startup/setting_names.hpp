// Every name the program reads from its environment, listed once. Start-up reads a setting
// only through a SettingName, which cannot be made from a name missing here (the program
// would not compile), so the list cannot fall behind what is read; a name in the settings
// file is checked against it for typing mistakes.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace larkbridge {

// Where a name is read.
enum class SettingSource {
  Settings,     // a setting: the environment, else the settings file
  Environment,  // the process's own environment only, before the settings file is read
  HttpLayer,    // read by the HTTP layer (or by libcurl itself) at each request
};

struct SettingEntry {
  std::string_view name;
  SettingSource source = SettingSource::Settings;
  bool secret = false;  // a secret: it may come from the file NAME_FILE names instead
};

// In the order start-up reads them.
inline constexpr SettingEntry kSettingEntries[] = {
    {"LARKBRIDGE_CORE_DUMPS", SettingSource::Environment},
    {"CREDENTIALS_DIRECTORY", SettingSource::Environment},
    {"LOG_FORMAT"},
    {"LOG_LEVEL"},
    {"SUMMARY_FILE"},
    {"METRICS_FILE"},
    {"PING_URL"},
    {"ATERA_TOKEN", SettingSource::Settings, true},
    {"TEAMS_URL", SettingSource::Settings, true},
    {"SALESFORCE_AUTH"},
    {"SALESFORCE_USER"},
    {"SALESFORCE_PWD", SettingSource::Settings, true},
    {"SALESFORCE_CLIENT_ID"},
    {"SALESFORCE_SECURITY_TOKEN", SettingSource::Settings, true},
    {"SALESFORCE_CLIENT_SECRET", SettingSource::Settings, true},
    {"SALESFORCE_PRIVATE_KEY_FILE"},
    {"ATERA_API_URL"},
    {"ATERA_AUTH"},
    {"SALESFORCE_LOGIN_URL"},
    {"SALESFORCE_JWT_AUDIENCE"},
    {"TEAMS_WEBHOOK_FORMAT"},
    {"TEAMS_REPORT_FATAL"},
    {"LOCK_FILE"},
    {"HTTP_TIMEOUT"},
    {"RETRIES"},
    {"ATERA_RATE_LIMIT"},
    {"ATERA_CONCURRENCY"},
    {"RUN_TIMEOUT"},
    {"NO_PROGRESS"},
    {"SYNC_MODE"},
    {"LEFTOVERS"},
    {"LEFTOVERS_MAX_DELETE"},
    {"CURL_CA_BUNDLE", SettingSource::HttpLayer},
    {"SSL_CERT_DIR", SettingSource::HttpLayer},
    {"SSL_CERT_FILE", SettingSource::HttpLayer},
    // libcurl's proxy variables, in the cases it reads them.
    {"http_proxy", SettingSource::HttpLayer},
    {"https_proxy", SettingSource::HttpLayer},
    {"HTTPS_PROXY", SettingSource::HttpLayer},
    {"all_proxy", SettingSource::HttpLayer},
    {"ALL_PROXY", SettingSource::HttpLayer},
    {"no_proxy", SettingSource::HttpLayer},
    {"NO_PROXY", SettingSource::HttpLayer},
};

inline constexpr std::span<const SettingEntry> kSettings{kSettingEntries};

constexpr bool isListedSetting(std::string_view name) {
  return std::ranges::any_of(kSettings, [name](const SettingEntry& e) { return e.name == name; });
}

// A name of the list; made only at compile time, from a listed name.
class SettingName {
 public:
  // Implicit, so that a listed name is written as it is where it is read.
  consteval SettingName(const char* name) : name_(name) {
    // Not a constant expression, so a name missing from the list does not compile.
    if (!isListedSetting(name_)) throw "not a listed setting: add it to kSettingEntries";
  }
  constexpr std::string_view view() const { return name_; }
  std::string str() const { return std::string(name_); }

 private:
  std::string_view name_;
};

// Every name a settings file may set: the list's names and NAME_FILE for each secret.
std::vector<std::string> settingFileNames();

}  // namespace larkbridge
