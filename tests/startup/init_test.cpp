// Start-up called in-process, for what the program's output cannot show: where each
// setting lands, the log level chosen, and the start time.
#include "startup/init.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "atera/settings.hpp"
#include "common/log.hpp"
#include "common/redact.hpp"
#include "notifs/settings.hpp"
#include "salesforce/settings.hpp"
#include "settingsfile/test_env.hpp"
#include "startup/read_settings.hpp"
#include "startup/setting_names.hpp"

namespace {

using common::log::Level;

// Start-up's reading, and the services given their settings, as a run does.
larkbridge::Settings readAndUse() {
  larkbridge::ReadSettings read = larkbridge::readSettings();
  larkbridge::useServiceSettings(read.settings);
  return std::move(read.settings);
}

// Every name start-up reads, from the program's own list: each test starts with none set.
std::set<std::string> settingNames() {
  const std::vector<std::string> names = larkbridge::settingFileNames();
  return {names.begin(), names.end()};
}

// Runs start-up in a fresh working directory holding `dotEnv` (when given), with only the
// settings in `environment` set; the log goes to a file that run() returns.
class Init : public testing::Test {
 protected:
  Init() : unset_(settingNames()), previousDirectory_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
    common::log::setOutput(logFile_);
  }
  ~Init() override {
    common::forgetSecrets();  // start-up registered the test's settings
    common::log::setOutput(stdout);
    common::log::setLevel(Level::Info);
    std::filesystem::current_path(previousDirectory_);
    std::fclose(logFile_);
  }

  void setAllRequired() {
    ::setenv("ATERA_TOKEN", "atera-token", 1);
    ::setenv("TEAMS_URL", "https://teams.example/hook", 1);
    ::setenv("SALESFORCE_USER", "user@example.com", 1);
    ::setenv("SALESFORCE_PWD", "password", 1);
    ::setenv("SALESFORCE_CLIENT_ID", "client-id", 1);
    ::setenv("SALESFORCE_SECURITY_TOKEN", "security-token", 1);
  }

  std::string log() {
    std::fflush(logFile_);
    std::rewind(logFile_);
    std::string text;
    for (int c; (c = std::fgetc(logFile_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

  testenv::TempDir dir_;
  testenv::ScopedUnset unset_;
  std::filesystem::path previousDirectory_;
  std::FILE* logFile_ = std::tmpfile();
};

TEST_F(Init, SettingsReachTheirNamespaces) {
  setAllRequired();
  ::setenv("ATERA_API_URL", "http://127.0.0.1:9000/api/v3/", 1);
  dir_.write(".env", "SALESFORCE_LOGIN_URL=https://test.salesforce.com\nATERA_TOKEN=from-file\n");

  const larkbridge::SalesforceCredentials credentials = readAndUse().credentials;

  EXPECT_EQ(atera::Token, "atera-token");
  EXPECT_EQ(notifs::URL, "https://teams.example/hook");
  EXPECT_EQ(atera::BaseURL, "http://127.0.0.1:9000/api/v3/");
  EXPECT_EQ(salesforce::LoginURL, "https://test.salesforce.com");
  EXPECT_EQ(credentials.user, "user@example.com");
  EXPECT_EQ(credentials.password, "password");
  EXPECT_EQ(credentials.clientID, "client-id");
  EXPECT_EQ(credentials.securityToken, "security-token");
  EXPECT_EQ(log(), "");  // the file was read, so no notice
}

// Each login gets its own settings and nothing of the other's, even when they are set.
TEST_F(Init, TheLoginChosenBySalesforceAuth) {
  static const struct {
    std::optional<std::string> auth;  // nullopt: SALESFORCE_AUTH unset
    larkbridge::SalesforceAuth expected;
  } cases[] = {
      {std::nullopt, larkbridge::SalesforceAuth::Password},
      {"", larkbridge::SalesforceAuth::Password},
      {"password", larkbridge::SalesforceAuth::Password},
      {"client_credentials", larkbridge::SalesforceAuth::ClientCredentials},
  };
  setAllRequired();
  ::setenv("SALESFORCE_CLIENT_SECRET", "client-secret", 1);
  for (const auto& c : cases) {
    ::unsetenv("SALESFORCE_AUTH");
    if (c.auth) ::setenv("SALESFORCE_AUTH", c.auth->c_str(), 1);

    const larkbridge::SalesforceCredentials credentials = readAndUse().credentials;

    const bool password = c.expected == larkbridge::SalesforceAuth::Password;
    EXPECT_EQ(credentials.auth, c.expected) << testing::PrintToString(c.auth);
    EXPECT_EQ(credentials.clientID, "client-id") << testing::PrintToString(c.auth);
    EXPECT_EQ(credentials.user, password ? "user@example.com" : "") << testing::PrintToString(c.auth);
    EXPECT_EQ(credentials.password, password ? "password" : "") << testing::PrintToString(c.auth);
    EXPECT_EQ(credentials.securityToken, password ? "security-token" : "") << testing::PrintToString(c.auth);
    EXPECT_EQ(credentials.clientSecret, password ? "" : "client-secret") << testing::PrintToString(c.auth);
  }
}

TEST_F(Init, AddressesDefaultWhenUnsetOrEmpty) {
  setAllRequired();
  ::setenv("SALESFORCE_LOGIN_URL", "", 1);
  atera::BaseURL = "stale";
  salesforce::LoginURL = "stale";

  readAndUse();

  EXPECT_EQ(atera::BaseURL, "https://app.atera.com/api/v3/");
  EXPECT_EQ(salesforce::LoginURL, "https://login.salesforce.com");
}

TEST_F(Init, LogLevelFromTheEnvironmentOrTheFile) {
  static const struct {
    std::optional<std::string> environment;  // nullopt: LOG_LEVEL unset
    std::optional<std::string> file;         // nullopt: no .env
    Level expected;
  } cases[] = {
      {std::nullopt, std::nullopt, Level::Info},
      {"", std::nullopt, Level::Info},
      {"DEBUG", std::nullopt, Level::Debug},
      {"warning", std::nullopt, Level::Warn},
      {"disabled", std::nullopt, Level::Disable},
      {"nonsense", std::nullopt, Level::Disable},
      {std::nullopt, "LOG_LEVEL=debug\n", Level::Debug},
      {std::nullopt, "LOG_LEVEL=\"error\" # quieter\n", Level::Error},
      {"warn", "LOG_LEVEL=debug\n", Level::Warn},
      {"", "LOG_LEVEL=debug\n", Level::Info},  // an empty variable is present: the file does not replace it
  };
  setAllRequired();
  for (const auto& c : cases) {
    std::filesystem::remove(dir_.path() / ".env");
    if (c.file) dir_.write(".env", *c.file);
    ::unsetenv("LOG_LEVEL");
    if (c.environment) ::setenv("LOG_LEVEL", c.environment->c_str(), 1);
    common::log::setLevel(Level::Info);

    readAndUse();

    EXPECT_EQ(common::log::level(), c.expected) << "environment " << testing::PrintToString(c.environment)
                                                << ", file " << testing::PrintToString(c.file);
  }
}

// The word-valued settings are read without regard to ASCII case, and NO_PROGRESS takes 1,
// true and yes in any case (anything else leaves the progress line on).
TEST_F(Init, WordValuesInAnyCase) {
  using larkbridge::Settings;
  static const struct {
    const char* variable;
    const char* value;
    bool (*holds)(const Settings&);
  } cases[] = {
      {"SYNC_MODE", "Economy", [](const Settings& s) { return s.mode == larkbridge::SyncMode::Economy; }},
      {"SYNC_MODE", "FULL", [](const Settings& s) { return s.mode == larkbridge::SyncMode::Full; }},
      {"TEAMS_WEBHOOK_FORMAT", "Connector",
       [](const Settings& s) { return s.teams.format == notifs::WebhookFormat::Connector; }},
      {"TEAMS_WEBHOOK_FORMAT", "WORKFLOWS",
       [](const Settings& s) { return s.teams.format == notifs::WebhookFormat::Workflows; }},
      {"SALESFORCE_AUTH", "Client_Credentials",
       [](const Settings& s) { return s.credentials.auth == larkbridge::SalesforceAuth::ClientCredentials; }},
      {"SALESFORCE_AUTH", "JWT",
       [](const Settings& s) { return s.credentials.auth == larkbridge::SalesforceAuth::Jwt; }},
      {"SALESFORCE_AUTH", "Password",
       [](const Settings& s) { return s.credentials.auth == larkbridge::SalesforceAuth::Password; }},
      {"ATERA_AUTH", "X-API-Key",
       [](const Settings& s) { return s.atera.auth == atera::AuthScheme::APIKey; }},
      {"LOG_FORMAT", "JSON",
       [](const Settings&) { return common::log::format() == common::log::Format::Json; }},
      {"NO_PROGRESS", "1", [](const Settings& s) { return s.noProgress; }},
      {"NO_PROGRESS", "true", [](const Settings& s) { return s.noProgress; }},
      {"NO_PROGRESS", "TRUE", [](const Settings& s) { return s.noProgress; }},
      {"NO_PROGRESS", "Yes", [](const Settings& s) { return s.noProgress; }},
      {"NO_PROGRESS", "0", [](const Settings& s) { return !s.noProgress; }},
      {"NO_PROGRESS", "no", [](const Settings& s) { return !s.noProgress; }},
      {"NO_PROGRESS", "on", [](const Settings& s) { return !s.noProgress; }},
      {"NO_PROGRESS", "", [](const Settings& s) { return !s.noProgress; }},
  };
  setAllRequired();
  for (const auto& c : cases) {
    testenv::ScopedUnset restored({c.variable});
    ::setenv(c.variable, c.value, 1);

    larkbridge::ReadSettings read = larkbridge::readSettings();
    const bool holds = c.holds(read.settings);
    common::log::setFormat(common::log::Format::Text);

    EXPECT_TRUE(holds) << c.variable << "=" << c.value;
    for (const std::string& problem : read.problems) {
      EXPECT_EQ(problem.find(c.variable), std::string::npos)
          << c.variable << "=" << c.value << ": " << problem;
    }
  }
}

TEST_F(Init, StartIsTheTimeOfStartUp) {
  setAllRequired();
  const common::Timestamp before = common::Timestamp::now();

  readAndUse();

  const common::Timestamp after = common::Timestamp::now();
  EXPECT_TRUE(larkbridge::start.hasMonotonic());
  EXPECT_FALSE(larkbridge::start.before(before));
  EXPECT_FALSE(after.before(larkbridge::start));
}

TEST(ParseSeconds, WholeOrDecimalSecondsOrNothing) {
  using std::chrono::milliseconds;
  static const struct {
    const char* text;
    std::optional<milliseconds> limit;
  } cases[] = {
      {"", milliseconds(0)},       {"0", milliseconds(0)},       {"30", milliseconds(30'000)},
      {"1.5", milliseconds(1500)}, {"0.001", milliseconds(1)},   {"999999999", milliseconds(999'999'999'000)},
      {"1.", std::nullopt},        {".5", std::nullopt},         {"1.2345", std::nullopt},
      {"-1", std::nullopt},        {"+1", std::nullopt},         {" 1", std::nullopt},
      {"1e3", std::nullopt},       {"1000000000", std::nullopt}, {"soon", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(larkbridge::parseSeconds(c.text), c.limit) << "'" << c.text << "'";
  }
}

// A core file would hold every secret in memory: start-up turns them off unless asked.
TEST_F(Init, CoreDumpsAreOffUnlessAskedFor) {
  setAllRequired();
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &original), 0);
  if (original.rlim_max == 0) GTEST_SKIP() << "core files are off for this process whatever start-up does";
  static const struct {
    const char* setting;  // nullptr: unset
    bool kept;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"yes", false}, {"1", true}};
  for (const auto& c : cases) {
    rlimit open = original;
    open.rlim_cur = original.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &open), 0);
    if (c.setting != nullptr) {
      ::setenv("LARKBRIDGE_CORE_DUMPS", c.setting, 1);
    } else {
      ::unsetenv("LARKBRIDGE_CORE_DUMPS");
    }

    readAndUse();

    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &now), 0);
    EXPECT_EQ(now.rlim_cur, c.kept ? original.rlim_max : 0) << (c.setting ? c.setting : "unset");
    EXPECT_EQ(now.rlim_max, original.rlim_max);
  }
  ::setrlimit(RLIMIT_CORE, &original);
}

}  // namespace
