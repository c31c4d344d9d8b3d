// Start-up as the operator sees it: the built program run with a controlled environment
// and working directory, checked by its log lines and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_server.hpp"
#include "settingsfile/test_env.hpp"
#include "startup/run_process.hpp"

namespace {

using namespace std::string_literals;

const std::string kNotice = "[INFO] No .env file found, getting environement variables from OS";

// What replaces kNotice when the file is there but cannot be used.
std::string unusableLine(int line, const std::string& reason) {
  return "[WARN] Settings file '.env' cannot be used: line " + std::to_string(line) + ": " + reason +
         "; getting environement variables from OS";
}
std::string unreadable(const std::string& reason) {
  return "[WARN] Settings file '.env' cannot be read: " + reason + "; getting environement variables from OS";
}
const std::string kNoSeparator = "Can't separate key from value";

std::string notSet(const std::string& name) {
  return "[FTAL] Environment variable '" + name + "' is not set";
}
std::string notAnAddress(const std::string& name) {
  return "[FTAL] Environment variable '" + name + "' is not an http or https address";
}

const std::string kSessionID = "session-value-6d1f";
const std::string kAccessToken = "access-token-value-2c8d";
// The client-credentials form of allSettings(): the secret's "&" and "=" form-encoded.
const std::string kTokenForm =
    "grant_type=client_credentials&client_id=client-id-value-0d2e&client_secret=client-secret-value-4b6f%26%"
    "3D";

// Atera, Salesforce and Teams with nothing in them: a start-up that succeeds logs in and
// then runs an empty sync against them. Salesforce gives a session to the SOAP login and
// an access token to the client credentials of allSettings(), and answers queries that
// carry either.
const fakes::FakeServer& emptyServices() {
  static fakes::FakeServer* services = [] {
    auto* f = new fakes::FakeServer(0);
    f->on("POST", "/services/oauth2/token", [f](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Content-Type") != "application/x-www-form-urlencoded" ||
          req.body != kTokenForm) {
        res.status = 400;
        res.set_content(R"({"error":"invalid_client","error_description":"invalid client credentials"})",
                        "application/json");
        return;
      }
      res.set_content(R"({"access_token":")" + kAccessToken + R"(","instance_url":")" + f->url() +
                          R"(","id":"x","token_type":"Bearer","issued_at":"1700000000000","signature":"y"})",
                      "application/json");
    });
    f->on("POST", "/services/Soap/u/.*", [f](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
          "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body><loginResponse><result>"
          "<serverUrl>" +
              f->url() + "/services/Soap/u/51.0/00D</serverUrl><sessionId>" + kSessionID +
              "</sessionId></result></loginResponse></soapenv:Body></soapenv:Envelope>",
          "text/xml");
    });
    f->on("GET", "/services/data/v51.0/query", [](const httplib::Request& req, httplib::Response& res) {
      const std::string credential = req.get_header_value("Authorization");
      if (credential != "Bearer " + kSessionID && credential != "Bearer " + kAccessToken) {
        res.status = 401;
        res.set_content(R"([{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}])",
                        "application/json");
        return;
      }
      res.set_content(R"({"totalSize":0,"done":true,"records":[]})", "application/json");
    });
    f->reply("GET", "/api/v3/(customers|contacts)", 200, R"({"items":[],"totalPages":0})");
    f->reply("POST", "/teams/.*", 200, "1", "text/plain");
    return f;
  }();
  return *services;
}

// Stands for the empty services' address in a case's values.
const std::string kFake = "{fake}";

// Every setting start-up requires in either login, with values recognisable in any
// output, and the addresses of the empty services.
std::map<std::string, std::string> allSettings() {
  const std::string fake = emptyServices().url();
  return {
      {"ATERA_TOKEN", "atera-token-value-7f3a"},
      {"TEAMS_URL", fake + "/teams/secret-path-19c4"},
      {"SALESFORCE_USER", "sync-user@example.com"},
      {"SALESFORCE_PWD", "password-value-55b1"},
      {"SALESFORCE_CLIENT_ID", "client-id-value-0d2e"},
      {"SALESFORCE_SECURITY_TOKEN", "security-token-value-a8c9"},
      {"SALESFORCE_CLIENT_SECRET", "client-secret-value-4b6f&="},
      {"ATERA_API_URL", fake + "/api/v3/"},
      {"SALESFORCE_LOGIN_URL", fake},
  };
}

const std::string kLoggedIn = "[INFO] Connexion à salesforce terminée avec succès.";
const std::string kBadAuth =
    "[FTAL] Environment variable 'SALESFORCE_AUTH' must be password, client_credentials or jwt";
const std::string kEnded = "[INFO] Ended in";

// The log with the date and time of each line taken out ("[INFO] message"); a line of
// any other shape is kept whole, prefixed with "unexpected: ".
std::vector<std::string> logMessages(const std::string& out) {
  static const std::regex kLine(R"(^(\[(?:FTAL|ERRO|WARN|INFO|DBUG)\]) \d{4}/\d{2}/\d{2} \d{2}:\d{2} (.*)$)");
  std::vector<std::string> messages;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, kLine)) {
      // The run's duration varies: keep "Ended in" without it.
      std::string message = match[1].str() + " " + match[2].str();
      messages.push_back(message.starts_with(kEnded + " ") ? kEnded : message);
    } else {
      messages.push_back("unexpected: " + line);
    }
  }
  if (!out.empty() && !out.ends_with('\n')) messages.push_back("unexpected: no final line break");
  return messages;
}

// 100,000 well-formed lines, each replacing one of a few variables.
std::string hundredThousandLines() {
  std::string file;
  for (int i = 0; i < 100000; ++i) {
    file += "LARKBRIDGE_FILLER_" + std::to_string(i % 7) + "=" + std::to_string(i) + "\n";
  }
  return file;
}

// A megabyte of bytes from a fixed seed: lines of every length, NULs, invalid UTF-8.
std::string randomBytes() {
  std::mt19937 random(20240917);
  std::string bytes(1024 * 1024, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

struct StartupCase {
  const char* name;
  std::optional<std::string> dotEnv;                          // nullopt: no .env file
  std::map<std::string, std::optional<std::string>> changes;  // over allSettings(); nullopt removes
  int exitStatus;
  std::vector<std::string> log;
};

const StartupCase kStartupCases[] = {
    {"no settings file, all settings given", std::nullopt, {}, 0, {kNotice, kLoggedIn, kEnded}},
    {"an Atera key with a line break is refused by its name",
     std::nullopt,
     {{"ATERA_TOKEN", "atera-key\r"}},
     1,
     {kNotice,
      "[FTAL] Environment variable 'ATERA_TOKEN' holds a line break or another control character, which a "
      "request header cannot carry"}},
    {"the file fills what the environment lacks",
     "TEAMS_URL={fake}/teams/from-file\nSALESFORCE_PWD='from file'\n",
     {{"TEAMS_URL", std::nullopt}, {"SALESFORCE_PWD", std::nullopt}},
     0,
     {kLoggedIn, kEnded}},
    {"the environment wins over the file",
     "ATERA_API_URL=ftp://file.example/\n",
     {{"ATERA_API_URL", kFake + "/api/v3/"}},
     0,
     {kLoggedIn, kEnded}},
    {"an address from the file is checked",
     "SALESFORCE_LOGIN_URL=not an address\n",
     {{"SALESFORCE_LOGIN_URL", std::nullopt}},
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
    {"the password login does not need the client secret",
     std::nullopt,
     {{"SALESFORCE_AUTH", ""}, {"SALESFORCE_CLIENT_SECRET", std::nullopt}},
     0,
     {kNotice, kLoggedIn, kEnded}},
    {"the password login still needs the user",
     std::nullopt,
     {{"SALESFORCE_AUTH", "password"}, {"SALESFORCE_USER", std::nullopt}},
     1,
     {kNotice, notSet("SALESFORCE_USER")}},
    {"client credentials without user, password or security token",
     std::nullopt,
     {{"SALESFORCE_AUTH", "client_credentials"},
      {"SALESFORCE_USER", std::nullopt},
      {"SALESFORCE_PWD", std::nullopt},
      {"SALESFORCE_SECURITY_TOKEN", std::nullopt}},
     0,
     {kNotice, kLoggedIn, kEnded}},
    {"client credentials chosen in the file",
     "SALESFORCE_AUTH=client_credentials\n",
     {{"SALESFORCE_PWD", std::nullopt}},
     0,
     {kLoggedIn, kEnded}},
    {"client credentials need the secret",
     std::nullopt,
     {{"SALESFORCE_AUTH", "client_credentials"}, {"SALESFORCE_CLIENT_SECRET", ""}},
     1,
     {kNotice, notSet("SALESFORCE_CLIENT_SECRET")}},
    {"client credentials name the client id first",
     std::nullopt,
     {{"SALESFORCE_AUTH", "client_credentials"},
      {"SALESFORCE_CLIENT_ID", std::nullopt},
      {"SALESFORCE_CLIENT_SECRET", std::nullopt}},
     1,
     {kNotice, notSet("SALESFORCE_CLIENT_ID")}},
    {"an unknown login is named, not echoed",
     std::nullopt,
     {{"SALESFORCE_AUTH", "oauth-value-3f0a"}},
     1,
     {kNotice, kBadAuth}},
    {"the login is read after the Teams address",
     std::nullopt,
     {{"SALESFORCE_AUTH", "oauth-value-3f0a"}, {"TEAMS_URL", std::nullopt}},
     1,
     {kNotice, notSet("TEAMS_URL")}},
    {"the login is read before the Salesforce settings",
     std::nullopt,
     {{"SALESFORCE_AUTH", "client-credentials"}, {"SALESFORCE_USER", std::nullopt}},
     1,
     {kNotice, kBadAuth}},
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
    {"an unknown Teams webhook format",
     std::nullopt,
     {{"TEAMS_WEBHOOK_FORMAT", "adaptive-card-7c2e"}},
     1,
     {kNotice, "[FTAL] Environment variable 'TEAMS_WEBHOOK_FORMAT' must be auto, connector or workflows"}},
    {"the webhook format is read after the addresses",
     std::nullopt,
     {{"SALESFORCE_LOGIN_URL", "not-an-address-5d0b"}, {"TEAMS_WEBHOOK_FORMAT", "bogus-format-8a1f"}},
     1,
     {kNotice, notAnAddress("SALESFORCE_LOGIN_URL")}},
    {"an unknown Atera key header",
     std::nullopt,
     {{"ATERA_AUTH", "jwt-value-9d1e"}},
     1,
     {kNotice, "[FTAL] Environment variable 'ATERA_AUTH' must be auto, bearer or x-api-key"}},
    {"the Atera key header is read after the addresses",
     std::nullopt,
     {{"ATERA_API_URL", "not-an-address-2c7d"}, {"ATERA_AUTH", "bogus-auth-6b0e"}},
     1,
     {kNotice, notAnAddress("ATERA_API_URL")}},
    {"an Atera key header by name",
     std::nullopt,
     {{"ATERA_AUTH", "bearer"}},
     0,
     {kNotice, kLoggedIn, kEnded}},
    {"a Teams webhook format by name",
     std::nullopt,
     {{"TEAMS_WEBHOOK_FORMAT", "workflows"}},
     0,
     {kNotice, kLoggedIn, kEnded}},
    {"addresses of the fake services",
     std::nullopt,
     {{"ATERA_API_URL", kFake + "/api/v3/"}, {"SALESFORCE_LOGIN_URL", kFake}},
     0,
     {kNotice, kLoggedIn, kEnded}},
    {"an Atera address without its closing slash gets one",
     std::nullopt,
     {{"ATERA_API_URL", kFake + "/api/v3"}},
     0,
     {kNotice, kLoggedIn, kEnded}},
    {"a malformed file applies nothing",
     "TEAMS_URL=https://example.webhook.office.com/x\nJUSTANAME\n",
     {{"TEAMS_URL", std::nullopt}},
     1,
     {unusableLine(2, kNoSeparator), notSet("TEAMS_URL")}},
    {"binary junk in the file",
     "\0\xFF\xFE\x01\x02junk\x7F\n\xC3("s,
     {},
     0,
     {unusableLine(1, kNoSeparator), kLoggedIn, kEnded}},
    {"a NUL byte in a file value",
     "ATERA_TOKEN=a\0b\nTEAMS_URL=x\n"s,
     {{"ATERA_TOKEN", std::nullopt}, {"TEAMS_URL", std::nullopt}},
     1,
     {notSet("ATERA_TOKEN")}},
    {"a 10 MB line",
     "A=" + std::string(10 * 1024 * 1024, 'x') + "\n",
     {},
     0,
     {unusableLine(1, "reading settings: line longer than 65535 bytes"), kLoggedIn, kEnded}},
    {"100,000 lines", hundredThousandLines(), {}, 0, {kLoggedIn, kEnded}},
    {"a megabyte of random bytes", randomBytes(), {}, 0, {unusableLine(1, kNoSeparator), kLoggedIn, kEnded}},
};

// The text with every "{fake}" replaced by the empty services' address.
std::string withFakeAddress(std::string text) {
  for (auto at = text.find(kFake); at != std::string::npos; at = text.find(kFake, at)) {
    text.replace(at, kFake.size(), emptyServices().url());
  }
  return text;
}

std::vector<std::string> environmentFor(const StartupCase& c) {
  std::map<std::string, std::string> settings = allSettings();
  for (const auto& [name, value] : c.changes) {
    if (value) {
      settings[name] = withFakeAddress(*value);
    } else {
      settings.erase(name);
    }
  }
  std::vector<std::string> environment;
  for (const auto& [name, value] : settings) environment.push_back(name + "=" + value);
  return environment;
}

// Values that must never be echoed: every setting's value and every file value, except
// LOG_LEVEL's, and the Salesforce session and access token.
std::vector<std::string> valuesOf(const StartupCase& c) {
  std::vector<std::string> values{kSessionID, kAccessToken};
  for (const auto& [name, value] : allSettings()) {
    // The services' own address is no secret; the webhook's path is.
    if (name != "ATERA_API_URL" && name != "SALESFORCE_LOGIN_URL") values.push_back(value);
  }
  for (const auto& [name, value] : c.changes) {
    if (value && !value->empty() && name != "LOG_LEVEL") values.push_back(*value);
  }
  return values;
}

startuptest::ProcessResult runWith(const StartupCase& c) {
  testenv::TempDir dir;
  if (c.dotEnv) dir.write(".env", withFakeAddress(*c.dotEnv));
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

// A settings file that is there but cannot be read is treated like no file at all, and says
// why. Root reads any file whatever its mode, so a file that cannot be opened is made with a
// symbolic link that points at itself (open fails with ELOOP).
TEST(Startup, SettingsFileThatCannotBeReadIsLikeNoneAndSaysWhy) {
  const struct {
    const char* name;
    void (*make)(const std::filesystem::path& envFile);
    std::string message;
  } cases[] = {
      {"a link to itself", [](const std::filesystem::path& f) { std::filesystem::create_symlink(".env", f); },
       unreadable("open .env: Too many levels of symbolic links")},
      {"a directory", [](const std::filesystem::path& f) { std::filesystem::create_directory(f); },
       unreadable("reading settings: read error")},
  };
  std::vector<std::string> environment;
  for (const auto& [name, value] : allSettings()) environment.push_back(name + "=" + value);

  for (const auto& c : cases) {
    testenv::TempDir dir;
    c.make(dir.path() / ".env");

    const startuptest::ProcessResult result =
        startuptest::runProcess(LARKBRIDGE_BINARY, environment, dir.path());

    EXPECT_EQ(result.exitStatus, 0) << c.name;
    EXPECT_EQ(logMessages(result.out), (std::vector<std::string>{c.message, kLoggedIn, kEnded})) << c.name;
  }
}

// A settings file that holds a secret and that group or others may read is warned about, by
// its full name, and still used; one without a secret (its secrets in files of their own) is not.
TEST(Startup, SettingsFileOthersCanReadIsWarnedAboutWhenItHoldsASecret) {
  using std::filesystem::perms;
  const perms owner = perms::owner_read | perms::owner_write;
  std::map<std::string, std::string> settings = allSettings();
  const std::string withSecret = "ATERA_TOKEN=" + settings["ATERA_TOKEN"] + "\n";
  const std::string withoutSecret = "ATERA_TOKEN_FILE=token\nLOG_LEVEL=info\n";
  const struct {
    const char* name;
    perms mode;
    const std::string& dotEnv;
    bool warned;
  } cases[] = {
      {"owner only", owner, withSecret, false},
      {"owner read only", perms::owner_read, withSecret, false},
      {"group may read", owner | perms::group_read, withSecret, true},
      {"others may read", owner | perms::others_read, withSecret, true},
      {"group may write but not read", owner | perms::group_write, withSecret, false},
      {"others may only execute", owner | perms::group_exec | perms::others_exec, withSecret, false},
      {"others may read a file without a secret", owner | perms::others_read, withoutSecret, false},
  };
  settings.erase("ATERA_TOKEN");
  std::vector<std::string> environment;
  for (const auto& [name, value] : settings) environment.push_back(name + "=" + value);

  for (const auto& c : cases) {
    testenv::TempDir dir;
    dir.write("token", "atera-token-value-7f3a\n");
    const std::string file = dir.write(".env", c.dotEnv);
    std::filesystem::permissions(file, c.mode);
    const std::string shown = (std::filesystem::canonical(dir.path()) / ".env").string();

    const startuptest::ProcessResult result =
        startuptest::runProcess(LARKBRIDGE_BINARY, environment, dir.path());

    std::vector<std::string> expected = {kLoggedIn, kEnded};
    if (c.warned) {
      expected.insert(expected.begin(), "[WARN] Settings file '" + shown +
                                            "' can be read by group or others: it holds secrets, run chmod "
                                            "600 '" +
                                            shown + "'");
    }
    EXPECT_EQ(result.exitStatus, 0) << c.name;
    EXPECT_EQ(logMessages(result.out), expected) << c.name;
  }
}

// What was probably mistyped is warned about and the run goes on: a name in the settings file
// one or two edits from a setting's (the setting named, the value never shown), a LOG_LEVEL
// that names no level (by --check: the run itself then logs nothing), and a private key file
// that group or others may read. Each case lists every such warning the output holds.
TEST(Startup, WarningsForWhatWasProbablyMistyped) {
  using std::filesystem::perms;
  const perms owner = perms::owner_read | perms::owner_write;
  const auto resembles = [](const std::string& name, const std::string& setting) {
    return "[WARN] Settings file '.env' sets '" + name + "', which is not a setting: did you mean '" +
           setting + "'?";
  };
  const std::string kNoLevel =
      "[warn] settings: LOG_LEVEL names no level (debug, info, warn, error, fatal or disable): a run logs "
      "nothing";
  const std::string kKeyReadable =
      "[WARN] Private key file '{dir}/key.pem' (SALESFORCE_PRIVATE_KEY_FILE) can be read by group or others: "
      "it "
      "is a secret, run chmod 600 '{dir}/key.pem'";
  const std::map<std::string, std::optional<std::string>> jwtKey = {
      {"SALESFORCE_AUTH", "jwt"}, {"SALESFORCE_PRIVATE_KEY_FILE", "key.pem"}};
  const struct {
    const char* name;
    std::string dotEnv;  // empty: none
    std::map<std::string, std::optional<std::string>> changes;
    std::vector<std::string> arguments;
    perms keyMode;  // of key.pem, written in the working directory
    std::vector<std::string> warnings;
  } cases[] = {
      {"a letter swapped", "ATERA_TOKNE=x\n", {}, {}, owner, {resembles("ATERA_TOKNE", "ATERA_TOKEN")}},
      {"a letter missing and one swapped",
       "SUMARY_FIEL=s.json\n",
       {},
       {},
       owner,
       {resembles("SUMARY_FIEL", "SUMMARY_FILE")}},
      {"a letter changed", "RETRIEZ=2\n", {}, {}, owner, {resembles("RETRIEZ", "RETRIES")}},
      {"in lower case", "sync_mode=economy\n", {}, {}, owner, {resembles("sync_mode", "SYNC_MODE")}},
      {"a secret's file",
       "TEAMS_URL_FLE=hook\n",
       {},
       {},
       owner,
       {resembles("TEAMS_URL_FLE", "TEAMS_URL_FILE")}},
      {"in the order of their names",
       "TEAMS_URLL=x\nATERA_AUTHH=x\n",
       {},
       {},
       owner,
       {resembles("ATERA_AUTHH", "ATERA_AUTH"), resembles("TEAMS_URLL", "TEAMS_URL")}},
      {"three edits are another name", "ATRA_TKN=x\nMY_OWN_BASE=x\n", {}, {}, owner, {}},
      {"settings and a secret's file are no typing mistakes",
       "RETRIES=2\nLOCK_FILE=larkbridge.lock\nHTTPS_PROXY=\nSALESFORCE_CLIENT_SECRET_FILE=\n",
       {},
       {},
       owner,
       {}},
      {"a typing mistake in the environment is not the file's", "", {{"ATERA_TOKNE", "x"}}, {}, owner, {}},
      {"--check: a level that is none", "", {{"LOG_LEVEL", "verbose"}}, {"--check"}, owner, {kNoLevel}},
      {"--check: a level from the file that is none", "LOG_LEVEL=loud\n", {}, {"--check"}, owner, {kNoLevel}},
      {"--check: a level in any case", "", {{"LOG_LEVEL", "Warning"}}, {"--check"}, owner, {}},
      {"--check: the level that silences on purpose",
       "",
       {{"LOG_LEVEL", "disabled"}},
       {"--check"},
       owner,
       {}},
      {"a key file group may read", "", jwtKey, {}, owner | perms::group_read, {kKeyReadable}},
      {"a key file others may read", "", jwtKey, {}, owner | perms::others_read, {kKeyReadable}},
      {"a key file its owner's alone", "", jwtKey, {}, owner, {}},
  };
  const auto warningsIn = [](const std::string& out) {
    std::vector<std::string> warnings;
    for (std::string line : logMessages(out)) {
      if (line.starts_with("unexpected: ")) line.erase(0, std::string("unexpected: ").size());
      if (line.find("which is not a setting") != std::string::npos ||
          line.starts_with("[WARN] Private key") || line.starts_with("[warn] settings:")) {
        warnings.push_back(line);
      }
    }
    return warnings;
  };
  for (const auto& c : cases) {
    testenv::TempDir dir;
    if (!c.dotEnv.empty()) dir.write(".env", c.dotEnv);
    std::filesystem::permissions(dir.write("key.pem", "not a key, but a secret all the same\n"), c.keyMode);
    StartupCase startup{c.name, std::nullopt, c.changes, 0, {}};
    const std::string shown = std::filesystem::canonical(dir.path()).string();
    std::vector<std::string> expected = c.warnings;
    for (std::string& line : expected) {
      for (auto at = line.find("{dir}"); at != std::string::npos; at = line.find("{dir}"))
        line.replace(at, 5, shown);
    }

    const startuptest::ProcessResult result =
        startuptest::runProcess(LARKBRIDGE_BINARY, c.arguments, environmentFor(startup), dir.path());

    EXPECT_EQ(warningsIn(result.out), expected) << c.name << "\n" << result.out;
    EXPECT_EQ(result.out.find("economy"), std::string::npos) << c.name << ": a value is shown";
  }
}

// Each secret may be given as NAME_FILE: the file's content less one trailing line feed is
// the value, exactly (the token endpoint takes only the exact client secret). Relative paths
// are taken from the working directory; NAME_FILE may come from the settings file too.
TEST(Startup, SecretsFromFiles) {
  const std::string secret = allSettings()["SALESFORCE_CLIENT_SECRET"];
  const std::string kBoth =
      "[FTAL] Environment variables 'SALESFORCE_CLIENT_SECRET' and 'SALESFORCE_CLIENT_SECRET_FILE' are both "
      "set: give only one";
  const std::string kRefused = "[FTAL] Failed login to salesforce : connexion impossible à salesforce :";
  const std::string kRefusedCause =
      "unexpected: oauth token request failed: 400 invalid_client: invalid client credentials";
  const std::pair<std::string, std::optional<std::string>> kClientCredentials{"SALESFORCE_AUTH",
                                                                              "client_credentials"};
  const struct {
    const char* name;
    std::map<std::string, std::string> files;  // written in the working directory
    std::optional<std::string> dotEnv;
    std::map<std::string, std::optional<std::string>> changes;  // over allSettings(); nullopt removes
    int exitStatus;
    std::vector<std::string> log;
  } cases[] = {
      {"one trailing line feed is dropped",
       {{"secret", secret + "\n"}},
       std::nullopt,
       {kClientCredentials,
        {"SALESFORCE_CLIENT_SECRET", std::nullopt},
        {"SALESFORCE_CLIENT_SECRET_FILE", "secret"}},
       0,
       {kNotice, kLoggedIn, kEnded}},
      {"without a line feed",
       {{"secret", secret}},
       std::nullopt,
       {kClientCredentials,
        {"SALESFORCE_CLIENT_SECRET", std::nullopt},
        {"SALESFORCE_CLIENT_SECRET_FILE", "secret"}},
       0,
       {kNotice, kLoggedIn, kEnded}},
      {"only one line feed is dropped",
       {{"secret", secret + "\n\n"}},
       std::nullopt,
       {kClientCredentials,
        {"SALESFORCE_CLIENT_SECRET", std::nullopt},
        {"SALESFORCE_CLIENT_SECRET_FILE", "secret"}},
       1,
       {kNotice, kRefused, kRefusedCause}},
      {"NAME_FILE from the settings file",
       {{"secret", secret + "\n"}},
       "SALESFORCE_CLIENT_SECRET_FILE=secret\n",
       {kClientCredentials, {"SALESFORCE_CLIENT_SECRET", std::nullopt}},
       0,
       {kLoggedIn, kEnded}},
      {"both set",
       {{"secret", secret}},
       std::nullopt,
       {kClientCredentials, {"SALESFORCE_CLIENT_SECRET_FILE", "secret"}},
       1,
       {kNotice, kBoth}},
      {"both set, one from the settings file",
       {{"secret", secret}},
       "SALESFORCE_CLIENT_SECRET=" + secret + "\n",
       {kClientCredentials,
        {"SALESFORCE_CLIENT_SECRET", std::nullopt},
        {"SALESFORCE_CLIENT_SECRET_FILE", "secret"}},
       1,
       {kBoth}},
      {"an empty NAME is unset: the file counts",
       {{"secret", secret}},
       std::nullopt,
       {kClientCredentials, {"SALESFORCE_CLIENT_SECRET", ""}, {"SALESFORCE_CLIENT_SECRET_FILE", "secret"}},
       0,
       {kNotice, kLoggedIn, kEnded}},
      {"a file that is not there",
       {},
       std::nullopt,
       {{"ATERA_TOKEN", std::nullopt}, {"ATERA_TOKEN_FILE", "no-such-file"}},
       1,
       {kNotice,
        "[FTAL] Environment variable 'ATERA_TOKEN_FILE' names a file that cannot be read: open no-such-file: "
        "No "
        "such file or directory"}},
      {"a directory",
       {{"dir/x", ""}},
       std::nullopt,
       {{"TEAMS_URL", std::nullopt}, {"TEAMS_URL_FILE", "dir"}},
       1,
       {kNotice,
        "[FTAL] Environment variable 'TEAMS_URL_FILE' names a file that cannot be read: dir is not a regular "
        "file (a directory)"}},
      {"an empty file",
       {{"pwd", "\n"}},
       std::nullopt,
       {{"SALESFORCE_AUTH", "password"}, {"SALESFORCE_PWD", std::nullopt}, {"SALESFORCE_PWD_FILE", "pwd"}},
       1,
       {kNotice, "[FTAL] Environment variable 'SALESFORCE_PWD_FILE' names an empty file: pwd"}},
      {"every secret from a file",
       {{"a", allSettings()["ATERA_TOKEN"] + "\n"},
        {"t", allSettings()["TEAMS_URL"] + "\n"},
        {"p", allSettings()["SALESFORCE_PWD"] + "\n"},
        {"s", allSettings()["SALESFORCE_SECURITY_TOKEN"] + "\n"}},
       std::nullopt,
       {{"SALESFORCE_AUTH", "password"},
        {"ATERA_TOKEN", std::nullopt},
        {"ATERA_TOKEN_FILE", "a"},
        {"TEAMS_URL", std::nullopt},
        {"TEAMS_URL_FILE", "t"},
        {"SALESFORCE_PWD", std::nullopt},
        {"SALESFORCE_PWD_FILE", "p"},
        {"SALESFORCE_SECURITY_TOKEN", std::nullopt},
        {"SALESFORCE_SECURITY_TOKEN_FILE", "s"}},
       0,
       {kNotice, kLoggedIn, kEnded}},
  };
  for (const auto& c : cases) {
    testenv::TempDir dir;
    for (const auto& [name, content] : c.files) {
      std::filesystem::create_directories((dir.path() / name).parent_path());
      dir.write(name, content);
    }
    if (c.dotEnv) dir.write(".env", *c.dotEnv);
    StartupCase startup{c.name, std::nullopt, c.changes, c.exitStatus, c.log};

    const startuptest::ProcessResult result =
        startuptest::runProcess(LARKBRIDGE_BINARY, environmentFor(startup), dir.path());

    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.name << "\n" << result.out;
    EXPECT_EQ(logMessages(result.out), c.log) << c.name;
    // The files' names are no secret; their contents are among allSettings()'s values.
    std::erase_if(startup.changes, [](const auto& change) { return change.first.ends_with("_FILE"); });
    for (const std::string& value : valuesOf(startup)) {
      EXPECT_EQ(result.out.find(value), std::string::npos) << c.name << ": shows " << value;
    }
  }
}

// A value file that is no regular file, a FIFO nobody writes above all, would hold start-up
// for ever, beyond the deadline's reach: it ends start-up at once, naming the setting and the
// file.
TEST(Startup, AValueFileThatIsNoRegularFileEndsStartUpAtOnce) {
  const struct {
    const char* name;
    std::map<std::string, std::optional<std::string>> changes;  // over allSettings(); nullopt removes
  } cases[] = {
      {"ATERA_TOKEN_FILE", {{"ATERA_TOKEN", std::nullopt}, {"ATERA_TOKEN_FILE", "fifo"}}},
      {"SALESFORCE_PRIVATE_KEY_FILE", {{"SALESFORCE_AUTH", "jwt"}, {"SALESFORCE_PRIVATE_KEY_FILE", "fifo"}}},
  };
  for (const auto& c : cases) {
    testenv::TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    StartupCase startup{c.name, std::nullopt, c.changes, 1, {}};
    startup.changes["RUN_TIMEOUT"] = "2";
    const startuptest::ProcessResult result =
        startuptest::runProcess(LARKBRIDGE_BINARY, environmentFor(startup), dir.path());
    EXPECT_EQ(result.exitStatus, 1) << c.name << "\n" << result.out;
    const std::vector<std::string> log = logMessages(result.out);
    ASSERT_FALSE(log.empty()) << c.name;
    EXPECT_EQ(log.back(), "[FTAL] Environment variable '"s + c.name +
                              "' names a file that cannot be read: fifo is not a regular file (a FIFO)")
        << c.name;
  }
}

// Under systemd's LoadCredential=env:..., the credential "env" is the settings file, read by
// the same rules, in place of .env; without it there, .env is read as always.
TEST(Startup, CredentialsDirectoryEnvIsTheSettingsFile) {
  std::map<std::string, std::string> settings = allSettings();
  const std::string token = "ATERA_TOKEN=" + settings["ATERA_TOKEN"] + "\n";
  settings.erase("ATERA_TOKEN");
  const struct {
    const char* name;
    std::optional<std::string> credentialEnv;  // nullopt: no file "env" in the directory
    std::string dotEnv;
    int exitStatus;
    std::vector<std::string> log;
  } cases[] = {
      {"the credential is read, .env is not", token, "JUSTANAME\n", 0, {kLoggedIn, kEnded}},
      {"without the credential .env is read", std::nullopt, token, 0, {kLoggedIn, kEnded}},
      {"a credential that cannot be parsed names its path",
       "JUSTANAME\n",
       token,
       1,
       {"[WARN] Settings file '{creds}/env' cannot be used: line 1: " + kNoSeparator +
            "; getting environement variables from OS",
        notSet("ATERA_TOKEN")}},
  };
  for (const auto& c : cases) {
    testenv::TempDir dir;
    testenv::TempDir credentials;
    if (c.credentialEnv) credentials.write("env", *c.credentialEnv);
    dir.write(".env", c.dotEnv);
    std::vector<std::string> environment{"CREDENTIALS_DIRECTORY=" + credentials.path().string()};
    for (const auto& [name, value] : settings) environment.push_back(name + "=" + value);

    const startuptest::ProcessResult result =
        startuptest::runProcess(LARKBRIDGE_BINARY, environment, dir.path());

    std::vector<std::string> expected = c.log;
    for (std::string& line : expected) {
      if (const auto at = line.find("{creds}"); at != std::string::npos)
        line.replace(at, 7, credentials.path().string());
    }
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.name << "\n" << result.out;
    EXPECT_EQ(logMessages(result.out), expected) << c.name;
  }
}

}  // namespace
