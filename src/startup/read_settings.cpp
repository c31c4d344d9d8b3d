// Reading the settings is part of start-up's behaviour: the settings file's notice is
// logged before LOG_LEVEL applies, so a quieter level never hides it; and the settings
// are read one by one in a fixed order, so that the first missing one is the one named.
#include "startup/read_settings.hpp"

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "atera/settings.hpp"
#include "common/ascii.hpp"
#include "common/http.hpp"
#include "common/log.hpp"
#include "common/redact.hpp"
#include "common/url.hpp"
#include "notifs/settings.hpp"
#include "quartzline/jwt_assertion.hpp"
#include "quartzline/private_key.hpp"
#include "salesforce/settings.hpp"
#include "settingsfile/load.hpp"
#include "settingsfile/settingsfile.hpp"
#include "settingsfile/value_file.hpp"
#include "startup/similar_setting.hpp"

namespace larkbridge {
namespace {

constexpr std::string_view kDefaultAteraURL = "https://app.atera.com/api/v3/";
constexpr std::string_view kDefaultSalesforceLoginURL = "https://login.salesforce.com";
constexpr std::string_view kDefaultLockFile = "larkbridge.lock";
constexpr std::int64_t kDefaultRetries = 4;
constexpr std::int64_t kMostRetries = 10;
constexpr std::int64_t kMostRateLimit = 1'000'000;
constexpr std::int64_t kMostLeftoversDeleted = 100'000'000;
// Atera reads in flight at once: economy mode's night is mostly link reads, which need no
// write before them; full mode keeps one request at a time unless asked.
constexpr std::int64_t kMostConcurrency = 8;
constexpr int kEconomyConcurrency = 4;

// Any variable's value; only a secret's NAME_FILE is read by a name of no SettingName.
std::string variableValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

std::string environmentValue(SettingName keyName) { return variableValue(keyName.view()); }

constexpr std::string_view kSettingsFile = ".env";
constexpr std::string_view kFromEnvironment = "getting environement variables from OS";

// A word-valued setting (a mode, a format, a login) is read without regard to ASCII case.
std::string word(std::string value) {
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return value;
}

// A switch that is on: 1, true or yes, in any case.
bool isYes(std::string value) {
  const std::string lowered = word(std::move(value));
  return lowered == "1" || lowered == "true" || lowered == "yes";
}

// A settings file holding a secret (kSettings' secrets: each may come from a file of its own
// instead) must be its owner's alone.
bool holdsSecret(const settingsfile::EnvMap& variables) {
  for (const SettingEntry& setting : kSettings) {
    if (!setting.secret) continue;
    const auto found = variables.find(std::string(setting.name));
    if (found != variables.end() && !found->second.empty()) return true;
  }
  return false;
}

// The full name of a regular file that group or others may read; nothing for any other.
std::optional<std::string> readableByOthers(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if ((info.st_mode & (S_IRGRP | S_IROTH)) == 0) return std::nullopt;
  std::error_code ignored;
  return std::filesystem::absolute(path, ignored).string();
}

// Anyone else who can read a file holding a secret has it. Reported, not refused: the run
// goes on. A file whose secrets all come from files of their own holds none.
void warnIfOthersCanRead(const std::string& path, const settingsfile::EnvMap& variables) {
  if (!holdsSecret(variables)) return;
  if (const auto shown = readableByOthers(path)) {
    common::log::warn(
        "Settings file '{}' can be read by group or others: it holds secrets, run chmod 600 '{}'", *shown,
        *shown);
  }
}

// A name the program does not read is most often a setting mistyped, which would otherwise
// be left out without a word (a missing optional setting is no problem to report). Only the
// name is shown, never the value. By name, so that the lines come in a fixed order.
void warnOfUnknownNames(const std::string& path, const settingsfile::EnvMap& variables) {
  std::vector<std::string> names;
  for (const auto& [name, value] : variables) names.push_back(name);
  std::ranges::sort(names);
  for (const std::string& name : names) {
    if (const auto meant = similarSetting(name)) {
      common::log::warn("Settings file '{}' sets '{}', which is not a setting: did you mean '{}'?", path,
                        name, *meant);
    }
  }
}

// A missing file is the ordinary case and keeps its notice; a file that is there but cannot
// be read or parsed says why (for a line, its number and the reason, never its content).
// Either way nothing of the file is applied and start-up goes on with the environment.
void loadSettingsFile() {
  const std::string path = settingsFilePath();
  const settingsfile::Parsed parsed = settingsfile::readFile(path);
  if (parsed.status) {
    warnIfOthersCanRead(path, parsed.envMap);
    warnOfUnknownNames(path, parsed.envMap);
    settingsfile::apply(parsed.envMap);
    return;
  }
  const common::Error& error = parsed.status.error();
  const auto* opened = error.payload<settingsfile::OpenFailure>();
  if (opened != nullptr && opened->error == ENOENT) {
    common::log::info("No .env file found, {}", kFromEnvironment);
  } else if (const auto* line = error.payload<settingsfile::LineFailure>()) {
    common::log::warn("Settings file '{}' cannot be used: line {}: {}; {}", path, line->line, error.message(),
                      kFromEnvironment);
  } else {
    common::log::warn("Settings file '{}' cannot be read: {}; {}", path, error.message(), kFromEnvironment);
  }
}

// A core file would hold every secret in memory; kept only when asked for, from the
// environment of the process (the settings file is read after this).
void disableCoreDumps() {
  if (environmentValue("LARKBRIDGE_CORE_DUMPS") == "1") return;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_CORE, &limit) != 0) return;
  limit.rlim_cur = 0;  // the hard limit stays: only this process's own choice changes
  ::setrlimit(RLIMIT_CORE, &limit);
}

// Reads the settings one by one, keeping each problem (the setting is then left empty) and
// going on, so that a run can end on the first and --check can list them all.
class Reader {
 public:
  ReadSettings read() {
    Settings settings;
    // The asset pass's staleness cutoff and the logger (at level info) are statics of their
    // namespaces, so they exist before this runs.
    start = common::Timestamp::now();
    disableCoreDumps();
    // The format applies at once, so that even the settings file's notice is a JSON line when
    // the environment asks for them; a LOG_FORMAT of the file applies from the next line on.
    logFormat(false);
    loadSettingsFile();
    logFormat(true);
    logLevel();
    // Optional, and read before the required settings so that a run ended by a missing one
    // still leaves its summary.
    settings.monitoring.summaryFile = environmentValue("SUMMARY_FILE");
    settings.monitoring.metricsFile = environmentValue("METRICS_FILE");
    // The ping address is a secret, and is never used unless it may carry one; its problem is
    // told after the required settings, like the other addresses'.
    settings.monitoring.pingURL = environmentValue("PING_URL");
    common::addSecretAddress(settings.monitoring.pingURL);
    const bool pingUsable =
        settings.monitoring.pingURL.empty() || common::isSecureOrLoopbackAddress(settings.monitoring.pingURL);
    if (!pingUsable) settings.monitoring.pingURL.clear();

    // Each secret is known to the redaction as soon as it is read, before anything can echo it.
    settings.atera.token = secretSetting("ATERA_TOKEN");
    common::addSecret(settings.atera.token);
    // The key goes in a request header, which cannot carry a line break or another control
    // character: refused here, by its setting's name, rather than by the header's at each request.
    const auto control = [](char c) { return common::isControlButTab(static_cast<unsigned char>(c)); };
    if (std::any_of(settings.atera.token.begin(), settings.atera.token.end(), control)) {
      problem(
          "Environment variable 'ATERA_TOKEN' holds a line break or another control character, which a "
          "request header cannot carry");
      settings.atera.token.clear();
    }
    settings.teams.url = secretSetting("TEAMS_URL");
    common::addSecretAddress(settings.teams.url);
    SalesforceCredentials& credentials = settings.credentials;
    // Read before the Salesforce settings, since it decides which of them are required; the
    // password login's settings keep their order.
    credentials.auth = salesforceAuth();
    if (credentials.auth == SalesforceAuth::Password) {
      credentials.user = checkEnv("SALESFORCE_USER", "");
      credentials.password = secretSetting("SALESFORCE_PWD");
      common::addSecret(credentials.password);
      credentials.clientID = checkEnv("SALESFORCE_CLIENT_ID", "");
      credentials.securityToken = secretSetting("SALESFORCE_SECURITY_TOKEN");
      common::addSecret(credentials.securityToken);
    } else if (credentials.auth == SalesforceAuth::ClientCredentials) {
      credentials.clientID = checkEnv("SALESFORCE_CLIENT_ID", "");
      credentials.clientSecret = secretSetting("SALESFORCE_CLIENT_SECRET");
      common::addSecret(credentials.clientSecret);
    } else {
      credentials.clientID = checkEnv("SALESFORCE_CLIENT_ID", "");
      credentials.user = checkEnv("SALESFORCE_USER", "");
      credentials.privateKey = privateKeySetting();
    }

    // Read after the required settings, so that a missing required one is still the one named.
    settings.atera.baseURL = serviceAddress("ATERA_API_URL", kDefaultAteraURL);
    // Request paths are appended to it: without its closing slash the last segment of the
    // address would run into them ("/api/v3customers").
    if (!settings.atera.baseURL.empty() && !settings.atera.baseURL.ends_with('/'))
      settings.atera.baseURL.push_back('/');
    settings.atera.auth = ateraAuth();
    settings.salesforceLoginURL = serviceAddress("SALESFORCE_LOGIN_URL", kDefaultSalesforceLoginURL);
    if (credentials.auth == SalesforceAuth::Jwt) {
      // After the login address, whose host gives the default.
      credentials.audience =
          serviceAddress("SALESFORCE_JWT_AUDIENCE", quartzline::jwtAudience(settings.salesforceLoginURL));
    }
    if (!pingUsable) {
      problem("Environment variable 'PING_URL' is not an https address (http only for a loopback host)");
    }
    // The webhook's address is its secret: it goes in clear only to this machine (the sandbox).
    if (!settings.teams.url.empty() && !common::isSecureOrLoopbackAddress(settings.teams.url)) {
      problem("Environment variable 'TEAMS_URL' is not an https address (http only for a loopback host)");
      settings.teams.url.clear();
    }
    settings.teams.format = teamsWebhookFormat();
    // A value read as off would hide exactly the nights the card is for: only the words of
    // yes and no are taken.
    const std::string reportFatal = word(environmentValue("TEAMS_REPORT_FATAL"));
    settings.teams.reportFatal = isYes(reportFatal);
    if (!settings.teams.reportFatal && !reportFatal.empty() && reportFatal != "0" && reportFatal != "false" &&
        reportFatal != "no") {
      problem(
          "Environment variable 'TEAMS_REPORT_FATAL' must be 1, true or yes (a card when a run ends "
          "fatally), or 0, "
          "false or no");
    }
    settings.lockFile = checkEnv("LOCK_FILE", kDefaultLockFile);
    settings.requestTimeout = timeLimit("HTTP_TIMEOUT");
    settings.retries = static_cast<int>(wholeNumber("RETRIES", kMostRetries, kDefaultRetries));
    settings.atera.rateLimit = wholeNumber("ATERA_RATE_LIMIT", kMostRateLimit, 0);
    settings.runTimeout = timeLimit("RUN_TIMEOUT");
    settings.noProgress = isYes(environmentValue("NO_PROGRESS"));
    settings.mode = syncMode();
    settings.leftovers = leftoversMode();
    if (!environmentValue("LEFTOVERS_MAX_DELETE").empty())
      settings.leftoversMaxDelete = wholeNumber("LEFTOVERS_MAX_DELETE", kMostLeftoversDeleted, 0);
    settings.atera.concurrency = concurrency(settings.mode);
    return {std::move(settings), std::move(problems_), unknownLogLevel_};
  }

 private:
  // A setting that cannot be used; reading goes on with an empty value.
  void problem(std::string_view message) { problems_.emplace_back(message); }

  // The variable's value; defaultValue when it is unset or empty; and when that is empty
  // too, the problem that the variable is not set, and the empty text.
  std::string checkEnv(SettingName keyName, std::string_view defaultValue) {
    std::string value = environmentValue(keyName);
    if (!value.empty()) return value;
    if (!defaultValue.empty()) return std::string(defaultValue);
    problem(fmt::format("Environment variable '{}' is not set", keyName.view()));
    return {};
  }

  // A secret setting: NAME, or the content of the file NAME_FILE names (one trailing line
  // feed removed), never both. Neither the value nor the file's content is ever echoed; the
  // file is named, since its path is no secret.
  std::string secretSetting(SettingName keyName) {
    const std::string fileKey = fmt::format("{}_FILE", keyName.view());
    const std::string path = variableValue(fileKey);
    if (path.empty()) return checkEnv(keyName, "");
    if (!environmentValue(keyName).empty()) {
      problem(fmt::format("Environment variables '{}' and '{}' are both set: give only one", keyName.view(),
                          fileKey));
      return {};
    }
    auto value = settingsfile::ReadValueFile(path);
    if (!value) {
      problem(fmt::format("Environment variable '{}' names a file that cannot be read: {}", fileKey,
                          value.error()));
      return {};
    }
    if (value->empty()) {
      problem(fmt::format("Environment variable '{}' names an empty file: {}", fileKey, path));
    }
    return std::move(*value);
  }

  // An optional service address: the default when unset or empty. The fatal message names
  // the variable only, since an address may carry credentials in its user part or query.
  std::string serviceAddress(SettingName keyName, std::string_view defaultValue) {
    std::string address = checkEnv(keyName, defaultValue);
    if (!common::isHttpAddress(address)) {
      problem(fmt::format("Environment variable '{}' is not an http or https address", keyName.view()));
      return {};
    }
    return address;
  }

  // Which message the Teams webhook takes. The value is not echoed: a misplaced paste could
  // be the webhook address itself.
  notifs::WebhookFormat teamsWebhookFormat() {
    const auto format = notifs::parseWebhookFormat(word(checkEnv("TEAMS_WEBHOOK_FORMAT", "auto")));
    if (!format) {
      problem("Environment variable 'TEAMS_WEBHOOK_FORMAT' must be auto, connector or workflows");
      return notifs::WebhookFormat::Auto;
    }
    return *format;
  }

  // How the run decides what to write. The value is not echoed, like every other invalid value.
  SyncMode syncMode() {
    const auto mode = parseSyncMode(word(environmentValue("SYNC_MODE")));
    if (!mode) {
      problem("Environment variable 'SYNC_MODE' must be full or economy");
      return SyncMode::Full;
    }
    return *mode;
  }

  // What the run does about what the sync left behind. The value is not echoed, like every
  // other invalid value.
  LeftoversMode leftoversMode() {
    const auto mode = parseLeftoversMode(word(environmentValue("LEFTOVERS")));
    if (!mode) {
      problem("Environment variable 'LEFTOVERS' must be off, report or clean");
      return LeftoversMode::Off;
    }
    return *mode;
  }

  // Which header carries the Atera key. The value is not echoed: it could be the key itself,
  // pasted into the wrong variable.
  atera::AuthScheme ateraAuth() {
    const auto scheme = atera::parseAuthScheme(word(checkEnv("ATERA_AUTH", "auto")));
    if (!scheme) {
      problem("Environment variable 'ATERA_AUTH' must be auto, bearer or x-api-key");
      return atera::AuthScheme::Auto;
    }
    return *scheme;
  }

  // Which login start-up uses. The value is not echoed: it could be a secret pasted into the
  // wrong variable.
  SalesforceAuth salesforceAuth() {
    const std::string name = word(checkEnv("SALESFORCE_AUTH", "password"));
    if (name == "password") return SalesforceAuth::Password;
    if (name == "client_credentials") return SalesforceAuth::ClientCredentials;
    if (name == "jwt") return SalesforceAuth::Jwt;
    problem("Environment variable 'SALESFORCE_AUTH' must be password, client_credentials or jwt");
    return SalesforceAuth::Password;
  }

  // The JWT bearer login's key: the file is named, its content never (it is registered with
  // the redaction, whole and by its lines, before anything could echo it).
  std::shared_ptr<const quartzline::RsaPrivateKey> privateKeySetting() {
    constexpr SettingName kName = "SALESFORCE_PRIVATE_KEY_FILE";
    const std::string path = checkEnv(kName, "");
    if (path.empty()) return nullptr;
    auto pem = settingsfile::ReadValueFile(path);
    if (!pem) {
      problem(fmt::format("Environment variable '{}' names a file that cannot be read: {}", kName.view(),
                          pem.error()));
      return nullptr;
    }
    common::addSecret(*pem);
    if (const auto shown = readableByOthers(path)) {
      common::log::warn(
          "Private key file '{}' ({}) can be read by group or others: it is a secret, run chmod 600 '{}'",
          *shown, kName.view(), *shown);
    }
    // Each line of key material too; a short last line ("Zw==") is left out, since taking it out
    // of every text would mangle ordinary ones.
    constexpr std::size_t kShortestLine = 16;
    for (std::size_t start = 0; start < pem->size();) {
      const std::size_t end = std::min(pem->find('\n', start), pem->size());
      const std::string_view line = std::string_view(*pem).substr(start, end - start);
      if (line.size() >= kShortestLine && !line.starts_with("-----")) common::addSecret(line);
      start = end + 1;
    }
    auto key = quartzline::RsaPrivateKey::fromPEM(*pem);
    if (!key) {
      problem(fmt::format("Environment variable '{}' names a file that holds no RSA private key: {} ({})",
                          kName.view(), path, key.error()));
      return nullptr;
    }
    return std::move(*key);
  }

  // How log lines are written, from LOG_FORMAT. An unknown value is a problem of the settings
  // (told once, when `report`), and the lines stay text. The value is not echoed.
  void logFormat(bool report) {
    const auto format = common::log::parseFormat(word(environmentValue("LOG_FORMAT")));
    if (!format && report) problem("Environment variable 'LOG_FORMAT' must be text or json");
    common::log::setFormat(format.value_or(common::log::Format::Text));
  }

  // The log level, from LOG_LEVEL. A name that is no level silences the log, as it always has;
  // --check says so.
  void logLevel() {
    const std::string name = word(checkEnv("LOG_LEVEL", "info"));
    const common::log::Level level = common::log::parseLevel(name);
    unknownLogLevel_ = level == common::log::Level::Disable && name != "disable" && name != "disabled";
    common::log::setLevel(level);
  }

  // A time limit. The value is not echoed, like every other invalid value.
  std::chrono::milliseconds timeLimit(SettingName keyName) {
    const auto limit = parseSeconds(environmentValue(keyName));
    if (!limit) {
      problem(fmt::format("Environment variable '{}' must be a number of seconds (0 or empty for no limit)",
                          keyName.view()));
      return std::chrono::milliseconds(0);
    }
    return *limit;
  }

  // A count setting: a whole number from 0 to `most`; empty gives `otherwise`. The value is
  // not echoed, like every other invalid value.
  std::int64_t wholeNumber(SettingName keyName, std::int64_t most, std::int64_t otherwise) {
    const std::string text = environmentValue(keyName);
    if (text.empty()) return otherwise;
    const auto value = text.size() <= 9 ? common::parseDigits(text) : std::nullopt;
    if (!value || *value > most) {
      problem(
          fmt::format("Environment variable '{}' must be a whole number from 0 to {}", keyName.view(), most));
      return otherwise;
    }
    return *value;
  }

  // ATERA_CONCURRENCY, 1 to kMostConcurrency; empty gives the mode's default.
  int concurrency(SyncMode mode) {
    const int byDefault = mode == SyncMode::Economy ? kEconomyConcurrency : 1;
    const std::string text = environmentValue("ATERA_CONCURRENCY");
    if (text.empty()) return byDefault;
    const auto value = text.size() <= 9 ? common::parseDigits(text) : std::nullopt;
    if (!value || *value < 1 || *value > kMostConcurrency) {
      problem(fmt::format("Environment variable 'ATERA_CONCURRENCY' must be a whole number from 1 to {}",
                          kMostConcurrency));
      return byDefault;
    }
    return static_cast<int>(*value);
  }

  std::vector<std::string> problems_;
  bool unknownLogLevel_ = false;
};

}  // namespace

std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text) {
  if (text.empty()) return std::chrono::milliseconds(0);
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto seconds = whole.size() <= 9 ? common::parseDigits(whole) : std::nullopt;
  if (!seconds) return std::nullopt;
  if (point == std::string_view::npos) return std::chrono::seconds(*seconds);
  // Up to three decimals, as milliseconds: "1.5" is 1500, "0.05" is 50.
  const auto thousandths = fraction.size() <= 3 ? common::parseDigits(fraction) : std::nullopt;
  if (!thousandths) return std::nullopt;
  constexpr std::int64_t kScale[] = {1, 100, 10, 1};
  return std::chrono::seconds(*seconds) + std::chrono::milliseconds(*thousandths * kScale[fraction.size()]);
}

std::string settingsFilePath() {
  const std::string credentials = environmentValue("CREDENTIALS_DIRECTORY");
  if (!credentials.empty()) {
    std::string path = (std::filesystem::path(credentials) / "env").string();
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return path;
  }
  return std::string(kSettingsFile);
}

void applySettingsFileQuietly() {
  const settingsfile::Parsed parsed = settingsfile::readFile(settingsFilePath());
  if (parsed.status) settingsfile::apply(parsed.envMap);
}

std::string settingValue(SettingName name) { return environmentValue(name); }

ReadSettings readSettings() { return Reader().read(); }

void useServiceSettings(const Settings& settings) {
  atera::useSettings(settings.atera.token, settings.atera.baseURL, settings.atera.auth,
                     settings.atera.rateLimit);
  notifs::useSettings(settings.teams.url, settings.teams.format);
  salesforce::useSettings(settings.salesforceLoginURL);
  common::http::useLimits(settings.requestTimeout, settings.retries);
}

}  // namespace larkbridge
