// Start-up as the operator sees it: the built program run with a controlled environment
// and working directory, checked by its log lines and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "settingsfile/test_env.hpp"
#include "startup/run_process.hpp"

namespace {

using namespace std::string_literals;

const std::string kNotice = "[INFO] No .env file found, getting environement variables from OS";

std::string notSet(const std::string& name) {
  return "[FTAL] Environment variable '" + name + "' is not set";
}
std::string notAnAddress(const std::string& name) {
  return "[FTAL] Environment variable '" + name + "' is not an http or https address";
}

// Every setting start-up requires, with values recognisable in any output.
const std::map<std::string, std::string> kAllSettings = {
    {"ATERA_TOKEN", "atera-token-value-7f3a"},
    {"TEAMS_URL", "https://example.webhook.office.com/webhookb2/secret-path-19c4"},
    {"SALESFORCE_USER", "sync-user@example.com"},
    {"SALESFORCE_PWD", "password-value-55b1"},
    {"SALESFORCE_CLIENT_ID", "client-id-value-0d2e"},
    {"SALESFORCE_SECURITY_TOKEN", "security-token-value-a8c9"},
};

// The log with the date and time of each line taken out ("[INFO] message"); a line of
// any other shape is kept whole, prefixed with "unexpected: ".
std::vector<std::string> logMessages(const std::string& out) {
  static const std::regex kLine(R"(^(\[(?:FTAL|ERRO|WARN|INFO|DBUG)\]) \d{4}/\d{2}/\d{2} \d{2}:\d{2} (.*)$)");
  std::vector<std::string> messages;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, kLine)) {
      messages.push_back(match[1].str() + " " + match[2].str());
    } else {
      messages.push_back("unexpected: " + line);
    }
  }
  if (!out.empty() && !out.ends_with('\n')) messages.push_back("unexpected: no final line break");
  return messages;
}

struct StartupCase {
  const char* name;
  std::optional<std::string> dotEnv;                          // nullopt: no .env file
  std::map<std::string, std::optional<std::string>> changes;  // over kAllSettings; nullopt removes
  int exitStatus;
  std::vector<std::string> log;
};

const StartupCase kStartupCases[] = {
    {"no settings file, all settings given", std::nullopt, {}, 0, {kNotice}},
    {"the file fills what the environment lacks",
     "TEAMS_URL=https://example.webhook.office.com/from-file\nSALESFORCE_PWD='from file'\n",
     {{"TEAMS_URL", std::nullopt}, {"SALESFORCE_PWD", std::nullopt}},
     0,
     {}},
    {"the environment wins over the file",
     "ATERA_API_URL=ftp://file.example/\n",
     {{"ATERA_API_URL", "https://atera.example/api/v3/"}},
     0,
     {}},
    {"an address from the file is checked",
     "SALESFORCE_LOGIN_URL=not an address\n",
     {},
     1,
     {notAnAddress("SALESFORCE_LOGIN_URL")}},
    {"an empty variable is unset even when the file has a value",
     "ATERA_TOKEN=token-from-file-3b7d\n",
     {{"ATERA_TOKEN", ""}},
     1,
     {notSet("ATERA_TOKEN")}},
    {"only the first missing setting is named",
     std::nullopt,
     {{"ATERA_TOKEN", std::nullopt}, {"SALESFORCE_PWD", std::nullopt}},
     1,
     {kNotice, notSet("ATERA_TOKEN")}},
    {"the last required setting is read too",
     std::nullopt,
     {{"SALESFORCE_SECURITY_TOKEN", std::nullopt}},
     1,
     {kNotice, notSet("SALESFORCE_SECURITY_TOKEN")}},
    {"a quieter level still shows the notice", std::nullopt, {{"LOG_LEVEL", "error"}}, 0, {kNotice}},
    {"a level name in any case",
     "LOG_LEVEL=FaTaL\n",
     {{"TEAMS_URL", std::nullopt}},
     1,
     {notSet("TEAMS_URL")}},
    {"an unknown level from the file prints nothing",
     "LOG_LEVEL=verbose\n",
     {{"ATERA_TOKEN", std::nullopt}},
     1,
     {}},
    {"an unknown level hides the fatal line but not the notice",
     std::nullopt,
     {{"LOG_LEVEL", "verbose"}, {"TEAMS_URL", std::nullopt}},
     1,
     {kNotice}},
    {"a bad Atera address",
     std::nullopt,
     {{"ATERA_API_URL", "ftp://user:hunter2-secret@atera.example/"}},
     1,
     {kNotice, notAnAddress("ATERA_API_URL")}},
    {"a bad Salesforce login address",
     std::nullopt,
     {{"SALESFORCE_LOGIN_URL", "login.salesforce.com/hunter2"}},
     1,
     {kNotice, notAnAddress("SALESFORCE_LOGIN_URL")}},
    {"required settings come before the addresses",
     std::nullopt,
     {{"SALESFORCE_USER", std::nullopt}, {"ATERA_API_URL", "nonsense-value-4e1c"}},
     1,
     {kNotice, notSet("SALESFORCE_USER")}},
    {"empty addresses mean the defaults",
     std::nullopt,
     {{"ATERA_API_URL", ""}, {"SALESFORCE_LOGIN_URL", ""}},
     0,
     {kNotice}},
    {"addresses of the fake services",
     std::nullopt,
     {{"ATERA_API_URL", "http://127.0.0.1:8080/api/v3/"}, {"SALESFORCE_LOGIN_URL", "http://127.0.0.1:8081"}},
     0,
     {kNotice}},
    {"a malformed file applies nothing",
     "TEAMS_URL=https://example.webhook.office.com/x\nJUSTANAME\n",
     {{"TEAMS_URL", std::nullopt}},
     1,
     {kNotice, notSet("TEAMS_URL")}},
    {"binary junk in the file", "\0\xFF\xFE\x01\x02junk\x7F\n\xC3("s, {}, 0, {kNotice}},
    {"a NUL byte in a file value",
     "ATERA_TOKEN=a\0b\nTEAMS_URL=x\n"s,
     {{"ATERA_TOKEN", std::nullopt}, {"TEAMS_URL", std::nullopt}},
     1,
     {notSet("ATERA_TOKEN")}},
    {"a 10 MB line", "A=" + std::string(10 * 1024 * 1024, 'x') + "\n", {}, 0, {kNotice}},
};

std::vector<std::string> environmentFor(const StartupCase& c) {
  std::map<std::string, std::string> settings = kAllSettings;
  for (const auto& [name, value] : c.changes) {
    if (value) {
      settings[name] = *value;
    } else {
      settings.erase(name);
    }
  }
  std::vector<std::string> environment;
  for (const auto& [name, value] : settings) environment.push_back(name + "=" + value);
  return environment;
}

// Values that must never be echoed: every setting's value and every file value, except
// LOG_LEVEL's.
std::vector<std::string> valuesOf(const StartupCase& c) {
  std::vector<std::string> values;
  for (const auto& [name, value] : kAllSettings) values.push_back(value);
  for (const auto& [name, value] : c.changes) {
    if (value && !value->empty() && name != "LOG_LEVEL") values.push_back(*value);
  }
  return values;
}

startuptest::ProcessResult runWith(const StartupCase& c) {
  testenv::TempDir dir;
  if (c.dotEnv) dir.write(".env", *c.dotEnv);
  return startuptest::runProcess(LARKBRIDGE_BINARY, environmentFor(c), dir.path());
}

TEST(Startup, LogAndExitStatus) {
  for (const StartupCase& c : kStartupCases) {
    const startuptest::ProcessResult result = runWith(c);

    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.name << "\n" << result.out;
    EXPECT_EQ(logMessages(result.out), c.log) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    for (const std::string& value : valuesOf(c)) {
      EXPECT_EQ(result.out.find(value), std::string::npos) << c.name << ": shows " << value;
    }
  }
}

TEST(Startup, UnreadableSettingsFileIsLikeNone) {
  testenv::TempDir dir;
  std::filesystem::create_directory(dir.path() / ".env");
  std::vector<std::string> environment;
  for (const auto& [name, value] : kAllSettings) environment.push_back(name + "=" + value);

  const startuptest::ProcessResult result =
      startuptest::runProcess(LARKBRIDGE_BINARY, environment, dir.path());

  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(logMessages(result.out), std::vector<std::string>{kNotice});
}

}  // namespace
