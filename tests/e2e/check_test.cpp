// larkbridge --check against the sandbox: one line per check, each failing check named
// with its hint, nothing written to any service, no secret printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The check's own lines of standard output (the log's lines left out), and its warnings
// apart: the sandbox's settings use what is retiring, and the warnings have their own test.
std::vector<std::string> checkLines(const std::string& out, std::vector<std::string>* warnings = nullptr) {
  // Lines are told apart by the tag they start with, and the tags are case-sensitive: "[warn]" is
  // the check's own warning, while a log line tagged "[WARN]" or "[ERRO]" is neither and stays
  // among the check's lines.
  std::vector<std::string> lines;
  std::istringstream in(out);
  // An empty line of output is kept as well, so a stray blank line breaks a comparison made with
  // the exact list.
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("[warn]")) {
      // Without a place to put them the warnings are dropped, so the cases below need not list
      // them.
      if (warnings != nullptr) warnings->push_back(line);
    } else if (!line.starts_with("[INFO]") && !line.starts_with("[DBUG]")) {
      lines.push_back(line);
    }
  }
  return lines;
}

// One row of the table: how the sandbox and the environment are set up, and what --check must then
// answer. The name also becomes the test's name, so two rows must still differ once their
// punctuation is turned into underscores.
struct CheckCase {
  const char* name;
  std::map<std::string, std::string> changes;  // over the sandbox's environment; "" removes
  // Handed to the sandbox before the run; an empty array leaves it answering normally.
  nlohmann::json faults;
  // 1 as soon as a line is [FAIL], however many there are; 0 otherwise.
  int exitStatus;
  // The tally is the last entry, and its three numbers must add up to the lines before it.
  std::vector<std::string> lines;  // how each line begins, in order
  // The default lets a row that needs no special sandbox leave this out.
  std::vector<std::string> sandboxArgs = {};
};

// Put at the end of an expected beginning, it pins the whole message up to the hint while leaving
// the hint's own wording free. The test also searches for it to tell which lines carry a hint.
const std::string kHint = " (hint: ";

std::vector<CheckCase> cases() {
  // The beginnings shared by the rows. Where an address follows, the text stops at the colon
  // before the port, which is not known here.
  const std::string sfLoginOK =
      "[ok]   Salesforce login: password login accepted, instance http://127.0.0.1:";
  const std::string assetOK =
      "[ok]   Salesforce Asset_Atera__c: visible, creatable and editable; Device_Guid__c is its external id";
  // The count includes the check's own request: a sandbox told nothing shows 1, and one started at
  // 14250 shows 14251.
  const std::string usageOK = "[ok]   Salesforce allowance: Salesforce API usage 1/15000";
  // For the rows whose login fails or is never tried: without a session there is no answer to read
  // the usage from.
  const std::string noSession = "[skip] Salesforce allowance: no Salesforce session";
  const std::string ateraOK = "[ok]   Atera customers: key accepted at http://127.0.0.1:";
  const std::string contactsOK = "[ok]   Atera contacts: ";
  const std::string customValuesOK = "[ok]   Atera custom values: the contact field SalesforceID is readable";
  const std::string agentsOK = "[ok]   Atera agents: the agents of a customer are readable";
  const std::string teamsOK = "[ok]   Teams webhook: http://127.0.0.1:";
  // The order of the lines is part of what is tested. Each settings problem is a line and a
  // failure of its own, while valid settings give a single [ok]: seven problems, seven checks
  // skipped and the webhook passed make "1 passed, 7 failed, 7 skipped". A check whose input is
  // missing is skipped, not failed, so a refused Atera key fails two checks and skips the two that
  // need a contact or a customer. The allowance row starts at 14250, exactly 95 % of 15000, and
  // the check's own request takes it above.
  return {
      {"everything answers",
       {},
       nlohmann::json::array(),
       0,
       {"[ok]   settings: every setting is present and valid", sfLoginOK, assetOK, usageOK, ateraOK,
        contactsOK, customValuesOK, agentsOK, teamsOK, "larkbridge --check: 9 passed, 0 failed, 0 skipped"}},
      {"LEFTOVERS=clean: the setting and the right to delete",
       {{"LEFTOVERS", "Clean"}, {"LEFTOVERS_MAX_DELETE", "20"}},
       nlohmann::json::array(),
       0,
       {"[ok]   settings: every setting is present and valid",
        "[ok]   leftovers: clean: the assets of devices gone from Atera are deleted from Salesforce (at most "
        "20 a "
        "run); Atera is never changed",
        sfLoginOK, assetOK,
        "[ok]   Salesforce Asset_Atera__c deletion: this user may delete the assets left behind "
        "(LEFTOVERS=clean)",
        usageOK, ateraOK, contactsOK, customValuesOK, agentsOK, teamsOK,
        "larkbridge --check: 11 passed, 0 failed, 0 skipped"}},
      {"LEFTOVERS holds another word",
       {{"LEFTOVERS", "wipe"}, {"LEFTOVERS_MAX_DELETE", "-1"}},
       nlohmann::json::array(),
       1,
       {"[FAIL] settings: Environment variable 'LEFTOVERS' must be off, report or clean" + kHint,
        "[FAIL] settings: Environment variable 'LEFTOVERS_MAX_DELETE' must be a whole number from 0 to "
        "100000000" +
            kHint,
        sfLoginOK, assetOK, usageOK, ateraOK, contactsOK, customValuesOK, agentsOK, teamsOK,
        "larkbridge --check: 8 passed, 2 failed, 0 skipped"}},
      // The Atera reads in flight in use: the mode's default, or the setting.
      {"economy mode's reads in flight",
       {{"SYNC_MODE", "economy"}},
       nlohmann::json::array(),
       0,
       {"[ok]   settings: every setting is present and valid; Atera reads in flight at once: 4 "
        "(ATERA_CONCURRENCY)",
        sfLoginOK, assetOK, usageOK, ateraOK, contactsOK, customValuesOK, agentsOK, teamsOK,
        "larkbridge --check: 9 passed, 0 failed, 0 skipped"}},
      {"full mode's reads in flight",
       {{"SYNC_MODE", "full"}},
       nlohmann::json::array(),
       0,
       {"[ok]   settings: every setting is present and valid; Atera reads in flight at once: 1 "
        "(ATERA_CONCURRENCY)",
        sfLoginOK, assetOK, usageOK, ateraOK, contactsOK, customValuesOK, agentsOK, teamsOK,
        "larkbridge --check: 9 passed, 0 failed, 0 skipped"}},
      {"the reads in flight set",
       {{"SYNC_MODE", "economy"}, {"ATERA_CONCURRENCY", "8"}},
       nlohmann::json::array(),
       0,
       {"[ok]   settings: every setting is present and valid; Atera reads in flight at once: 8 "
        "(ATERA_CONCURRENCY)",
        sfLoginOK, assetOK, usageOK, ateraOK, contactsOK, customValuesOK, agentsOK, teamsOK,
        "larkbridge --check: 9 passed, 0 failed, 0 skipped"}},
      {"Atera refuses the key",
       {{"ATERA_TOKEN", "a-wrong-5ecret-key"}},
       nlohmann::json::array(),
       1,
       {"[ok]   settings", sfLoginOK, assetOK, usageOK,
        "[FAIL] Atera customers: request to 'customers?page=1&itemsInPage=1' returned status code 401: ",
        "[FAIL] Atera contacts: request to 'contacts?page=1&itemsInPage=1' returned status code 401: ",
        "[skip] Atera custom values: no contact to read the field SalesforceID of",
        "[skip] Atera agents: no customer to list the agents of", teamsOK,
        "larkbridge --check: 5 passed, 2 failed, 2 skipped"}},
      {"Salesforce refuses the login",
       {{"SALESFORCE_PWD", "a-wrong-5ecret-password"}},
       nlohmann::json::array(),
       1,
       {"[ok]   settings", "[FAIL] Salesforce login: connexion impossible à salesforce : ",
        "[skip] Salesforce Asset_Atera__c: no Salesforce session", noSession, ateraOK, contactsOK,
        customValuesOK, agentsOK, teamsOK, "larkbridge --check: 6 passed, 1 failed, 2 skipped"}},
      {"the asset object is not visible",
       {},
       nlohmann::json::array({{{"endpoint", "sf.describe"}, {"mode", "status"}, {"status", 404}}}),
       1,
       {"[ok]   settings", sfLoginOK, "[FAIL] Salesforce Asset_Atera__c: [quartzline] Error. http code: 404",
        "[skip] Salesforce allowance: Salesforce reported no API usage", ateraOK, contactsOK, customValuesOK,
        agentsOK, teamsOK, "larkbridge --check: 7 passed, 1 failed, 1 skipped"}},
      {"the allowance is nearly spent",
       {},
       nlohmann::json::array(),
       1,
       {"[ok]   settings", sfLoginOK, assetOK,
        "[FAIL] Salesforce allowance: Salesforce API usage 14251/15000, above 95 % of the org's daily "
        "allowance" +
            kHint,
        ateraOK, contactsOK, customValuesOK, agentsOK, teamsOK,
        "larkbridge --check: 8 passed, 1 failed, 0 skipped"},
       {"--sf-api-usage", "14250/15000"}},
      {"every settings problem at once",
       {{"ATERA_TOKEN", ""},
        {"SALESFORCE_PWD", ""},
        {"TEAMS_WEBHOOK_FORMAT", "cards-5ecret"},
        {"SALESFORCE_LOGIN_URL", "not-an-address"},
        {"RETRIES", "11"},
        {"ATERA_RATE_LIMIT", "95%"},
        {"ATERA_CONCURRENCY", "9"}},
       nlohmann::json::array(),
       1,
       {"[FAIL] settings: Environment variable 'ATERA_TOKEN' is not set" + kHint,
        "[FAIL] settings: Environment variable 'SALESFORCE_PWD' is not set" + kHint,
        "[FAIL] settings: Environment variable 'SALESFORCE_LOGIN_URL' is not an http or https address" +
            kHint,
        "[FAIL] settings: Environment variable 'TEAMS_WEBHOOK_FORMAT' must be auto, connector or workflows" +
            kHint,
        "[FAIL] settings: Environment variable 'RETRIES' must be a whole number from 0 to 10" + kHint,
        "[FAIL] settings: Environment variable 'ATERA_RATE_LIMIT' must be a whole number from 0 to 1000000" +
            kHint,
        "[FAIL] settings: Environment variable 'ATERA_CONCURRENCY' must be a whole number from 1 to 8" +
            kHint,
        "[skip] Salesforce login: its settings are missing or invalid",
        "[skip] Salesforce Asset_Atera__c: no Salesforce session", noSession,
        "[skip] Atera customers: its settings are missing or invalid",
        "[skip] Atera contacts: its settings are missing or invalid",
        "[skip] Atera custom values: its settings are missing or invalid",
        "[skip] Atera agents: its settings are missing or invalid", teamsOK,
        "larkbridge --check: 1 passed, 7 failed, 7 skipped"}},
      {"secrets from files that cannot be used",
       {{"ATERA_TOKEN_FILE", "/nonexistent/atera-token"},
        {"SALESFORCE_PWD", ""},
        {"SALESFORCE_PWD_FILE", "/nonexistent/sf-password"}},
       nlohmann::json::array(),
       1,
       {"[FAIL] settings: Environment variables 'ATERA_TOKEN' and 'ATERA_TOKEN_FILE' are both set: give only "
        "one" +
            kHint,
        "[FAIL] settings: Environment variable 'SALESFORCE_PWD_FILE' names a file that cannot be read: open "
        "/nonexistent/sf-password: No such file or directory" +
            kHint,
        "[skip] Salesforce login: its settings are missing or invalid",
        "[skip] Salesforce Asset_Atera__c: no Salesforce session", noSession,
        "[skip] Atera customers: its settings are missing or invalid",
        "[skip] Atera contacts: its settings are missing or invalid",
        "[skip] Atera custom values: its settings are missing or invalid",
        "[skip] Atera agents: its settings are missing or invalid", teamsOK,
        "larkbridge --check: 1 passed, 2 failed, 7 skipped"}},
  };
}

// Holds no state: each case starts its own sandbox, so faults and request counts never pass from
// one row to another.
class Check : public ::testing::TestWithParam<CheckCase> {};

// Runs the real binary once per row, then looks at the exit status, the lines, what was printed
// and what the sandbox counted.
TEST_P(Check, NamesEachCheckAndWritesNothing) {
  const CheckCase& c = GetParam();
  std::vector<std::string> args = {"--quiet"};
  args.insert(args.end(), c.sandboxArgs.begin(), c.sandboxArgs.end());
  e2e::Sandbox sandbox(args);
  // Set before the program starts, so that its first request already meets them.
  sandbox.setFaults(c.faults);
  auto env = sandbox.environment();
  // Set before the row's changes are applied, so that a row can still replace it, as the one with
  // an unknown format does.
  env["TEAMS_WEBHOOK_FORMAT"] = "connector";
  for (const auto& [name, value] : c.changes) {
    // An empty value erases the variable, so a row can test one that is not set but not one set to
    // nothing.
    if (value.empty()) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }
  // The time limit turns a check that hangs into a failed test instead of a blocked suite.
  const e2e::RunResult result = e2e::runLarkbridgeWithin(env, std::chrono::seconds(60), "", {"--check"});
  // Stops here on a timeout: output cut short would only add misleading failures below.
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, c.exitStatus) << result.out << result.err;

  const std::vector<std::string> lines = checkLines(result.out);
  // Each expected text becomes a matcher on the beginning of a line, which leaves ports, error
  // details and hints free to vary.
  std::vector<::testing::Matcher<std::string>> expected;
  for (const std::string& line : c.lines) expected.push_back(StartsWith(line));
  // The match is one to one and in order, so an extra line fails the test just as a missing one
  // does.
  EXPECT_THAT(lines, ElementsAreArray(expected)) << result.out;
  for (const std::string& line : lines) {
    // A failing check says what to do; no other line has a hint.
    EXPECT_EQ(line.starts_with("[FAIL]"), line.find(kHint) != std::string::npos) << line;
  }

  // Looks for the sandbox's own secrets in both output streams; the values a row makes up are not
  // among them and are searched for next.
  EXPECT_THAT(e2e::leakedSecrets(result.out + result.err, sandbox.secrets(), sandbox.state()), IsEmpty());
  for (const auto& [name, value] : c.changes) {
    // The made-up secrets are recognised by "5ecret" in their text, so a new row's secret needs
    // that mark to be looked for. The unknown webhook format carries it too: the message must name
    // the variable without repeating its value.
    if (value.find("5ecret") != std::string::npos) {
      EXPECT_EQ(result.out.find(value), std::string::npos) << value;
    }
  }
  // Only reads: no write of any kind reached a service.
  const nlohmann::json requests = sandbox.stats()["requests"];
  // These must be names the sandbox counts: the object is const, and nlohmann::json does not allow
  // indexing a const object with a key it lacks. Having "teams.post" here means the webhook check
  // may pass only without posting a message.
  for (const char* write : {"atera.customers.create", "atera.customers.update", "atera.contacts.create",
                            "atera.contacts.update", "atera.link.write", "sf.upsert", "teams.post"}) {
    EXPECT_EQ(requests[write], 0) << write;
  }
}

// What still works but is retiring is named in a [warn] line, which fails nothing: the SOAP
// password login and the connector message, whether chosen or detected from the host; and a
// relative lock file, which runs started elsewhere would not share.
TEST(CheckWarnings, NameWhatIsRetiring) {
  // The warnings are compared whole, unlike the beginnings used above, so a change of wording in
  // the program has to be made here too.
  const std::string kSoap =
      "[warn] Salesforce login: SALESFORCE_AUTH=password uses the SOAP login() call, which Salesforce "
      "retires "
      "in Summer '27 (it is already off in orgs created since Winter '26); move to SALESFORCE_AUTH=jwt or "
      "client_credentials with an External Client App (README: Salesforce login with a JWT)";
  const std::string kConnector =
      "[warn] Teams webhook: Microsoft retired the Office 365 connectors in 2026: make a Workflows webhook "
      "for "
      "the channel, put its address in TEAMS_URL and leave TEAMS_WEBHOOK_FORMAT unset (README: Teams "
      "webhook)";
  const std::string kRelativeLock =
      "[warn] lock: LOCK_FILE 'larkbridge.lock' is relative to the working directory: a run started from "
      "another directory, or by the systemd unit, takes another lock and may run beside this one; name the "
      "unit's, /run/lock/larkbridge.lock (README: One run at a time)";
  // One sandbox serves all the cases, since --check writes nothing to it; only the environment
  // changes between them.
  e2e::Sandbox sandbox({"--quiet"});
  // Gives the lock file an absolute path, and lives until the last case has run.
  const e2e::WorkDir lockDir;
  // A Workflows address on the sandbox itself, for the rows that must not get the connector
  // warning.
  const std::string workflows =
      sandbox.url() + "/workflows/w-5ecret/triggers/manual/paths/invoke?sig=x-5ecret";
  // Built after the sandbox because the rows use its address and its client secret. The first two
  // rows expect the same warnings: leaving SALESFORCE_AUTH unset means the password login.
  const struct {
    const char* name;
    std::map<std::string, std::string> changes;  // over the sandbox's environment; "" removes
    std::vector<std::string> warnings;
  } cases[] = {
      {"password login, connector chosen", {}, {kSoap, kConnector}},
      {"password login by default, connector chosen", {{"SALESFORCE_AUTH", ""}}, {kSoap, kConnector}},
      {"client credentials, Workflows",
       {{"SALESFORCE_AUTH", "client_credentials"},
        {"SALESFORCE_CLIENT_SECRET", sandbox.secrets().sfClientSecret},
        {"TEAMS_URL", workflows},
        {"TEAMS_WEBHOOK_FORMAT", "workflows"}},
       {}},
      {"a connector host detected",
       {{"SALESFORCE_AUTH", "client_credentials"},
        {"SALESFORCE_CLIENT_SECRET", sandbox.secrets().sfClientSecret},
        {"TEAMS_URL", "https://acme.webhook.office.com/webhookb2/x-5ecret"},
        {"TEAMS_WEBHOOK_FORMAT", ""}},
       {kConnector}},
      {"a relative lock file",
       {{"SALESFORCE_AUTH", "client_credentials"},
        {"SALESFORCE_CLIENT_SECRET", sandbox.secrets().sfClientSecret},
        {"TEAMS_URL", workflows},
        {"TEAMS_WEBHOOK_FORMAT", "workflows"},
        {"LOCK_FILE", "larkbridge.lock"}},
       {kRelativeLock}},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that one row's changes do not reach the next.
    auto env = sandbox.environment();
    // Comes before the row's changes: an absolute path raises no warning, and the last row can
    // then put its relative one in place.
    env["LOCK_FILE"] = lockDir.path() + "/larkbridge.lock";
    for (const auto& [name, value] : c.changes) {
      // Erasing TEAMS_WEBHOOK_FORMAT is what leaves the choice to the host in the connector host
      // row.
      if (value.empty()) {
        env.erase(name);
      } else {
        env[name] = value;
      }
    }
    const e2e::RunResult result = e2e::runLarkbridgeWithin(env, std::chrono::seconds(60), "", {"--check"});
    ASSERT_FALSE(result.timedOut) << c.name;
    std::vector<std::string> warnings;
    const std::vector<std::string> lines = checkLines(result.out, &warnings);
    // Exact, in order and complete: a row with an empty list requires that no warning is printed
    // at all.
    EXPECT_EQ(warnings, c.warnings) << c.name;
    EXPECT_EQ(result.exitStatus, 0) << c.name << "\n" << result.out;
    // Must hold before back() is called below, which is undefined on an empty vector.
    ASSERT_FALSE(lines.empty()) << c.name;
    // The same tally as a run with nothing to warn about: a warning is not counted as passed,
    // failed or skipped.
    EXPECT_THAT(lines.back(), StartsWith("larkbridge --check: 9 passed, 0 failed, 0 skipped")) << c.name;
  }
}

// The rows run as Sandbox/Check.NamesEachCheckAndWritesNothing/ followed by the name built here.
INSTANTIATE_TEST_SUITE_P(Sandbox, Check, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<CheckCase>& info) {
                           // GoogleTest takes only letters, digits and underscores in a name, and
                           // refuses duplicates. "Atera refuses the key" becomes
                           // "Atera_refuses_the_key".
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p) {
                             // The cast matters for characters outside ASCII: std::isalnum is
                             // undefined for a negative value other than EOF.
                             name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           }
                           return name;
                         });

}  // namespace

namespace {

// The usage as a run and the check show it, for each form of Sforce-Limit-Info: Salesforce's
// own, with more items separated by ";", and one whose allowance is 0, which is no usage.
TEST(CheckAndRun, ShowTheSalesforceUsageAlikeWhateverItsForm) {
  // The per-app item is there to mislead: "per-app-api-usage=" contains "api-usage=", so a plain
  // text search would read 17/250 when that item comes first. In the last row it must not stand in
  // for the unusable 5/0 either.
  static const struct {
    const char* form;
    bool usage;  // whether there is one to show
  } cases[] = {
      {"api-usage={used}/{limit}; per-app-api-usage=17/250(appName=larkbridge)", true},
      {"per-app-api-usage=17/250(appName=larkbridge) ; api-usage={used}/{limit}", true},
      {"api-usage=5/0", false},
      {"api-usage=5/0; per-app-api-usage=17/250(appName=larkbridge)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    // A new sandbox for each form, so that its count of Salesforce requests starts afresh.
    e2e::Sandbox sandbox({"--quiet", "--sf-limit-info", c.form});
    e2e::WorkDir work;
    auto env = sandbox.environment();
    env["TEAMS_WEBHOOK_FORMAT"] = "connector";
    env["SUMMARY_FILE"] = work.path() + "/summary.json";
    // The check has to go first: its usage is expected to be exactly 1, and the requests of a full
    // run would raise the count.
    const e2e::RunResult check = e2e::runLarkbridgeWithin(env, std::chrono::seconds(60), "", {"--check"});
    const e2e::RunResult run = e2e::runLarkbridgeWithin(env, std::chrono::seconds(60));
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    std::ifstream in(work.path() + "/summary.json");
    // With exceptions off, a missing or broken file gives a discarded value here instead of
    // throwing.
    const nlohmann::json summary = nlohmann::json::parse(in, nullptr, false);

    const std::vector<std::string> lines = checkLines(check.out);
    // Searched for by its label without the tag, because the line is [ok] for some forms and
    // [skip] for others.
    const auto allowance = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("Salesforce allowance: ") != std::string::npos;
    });
    // Must hold before the iterator is dereferenced below.
    ASSERT_NE(allowance, lines.end()) << check.out;
    const auto info = e2e::logLines(run.out, "[INFO]");
    const auto usageLine = std::find_if(info.begin(), info.end(), [](const std::string& line) {
      return line.starts_with("Salesforce API usage ");
    });
    if (c.usage) {
      EXPECT_EQ(*allowance, "[ok]   Salesforce allowance: Salesforce API usage 1/15000");
      ASSERT_NE(usageLine, info.end()) << run.out;
      // The used count is left open, as it depends on how many requests the run made. The pattern
      // has to match the whole line, so nothing may follow the limit.
      EXPECT_THAT(*usageLine, ::testing::MatchesRegex("Salesforce API usage [0-9]+/15000"));
      EXPECT_EQ(summary["salesforce_api_usage"]["limit"], 15000);
    } else {
      // An allowance of 0 is treated as no usage at all: the check skips it rather than failing or
      // showing 5/0.
      EXPECT_EQ(*allowance, "[skip] Salesforce allowance: Salesforce reported no API usage");
      EXPECT_EQ(usageLine, info.end()) << run.out;
      // The summary keeps the key and gives it null, so a reader can tell "not reported" from a
      // count of zero.
      EXPECT_TRUE(summary["salesforce_api_usage"].is_null()) << summary.dump();
    }
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// --check against a sandbox whose Asset_Atera__c is a copy of the setup kit, changed as each
// case says: the kit as it is passes, and a field it lacks is named.
TEST(CheckAgainstTheKit, PassesWithTheKitAndNamesWhatACopyLacks) {
  const fs::path kit = fs::path(LARKBRIDGE_SOURCE_DIR) / "dist" / "salesforce";
  // Relative, so that it can be joined to the copy's directory instead of the kit's.
  const fs::path fieldsDir =
      fs::path("force-app") / "main" / "default" / "objects" / "Asset_Atera__c" / "fields";
  static const struct {
    const char* name;
    const char* removed;  // a field file left out of the copy; empty: none
    bool keyNotExternal;  // Device_Guid__c's <externalId> turned off
    // How the asset line begins. Its tag also decides the exit status expected below.
    const char* line;
  } cases[] = {
      {"the kit", "", false,
       "[ok]   Salesforce Asset_Atera__c: visible, creatable and editable; Device_Guid__c is its external "
       "id"},
      {"without Processor__c", "Processor__c", false,
       "[FAIL] Salesforce Asset_Atera__c: fields missing or not visible: Processor__c (hint: "},
      {"without Account__c", "Account__c", false,
       "[FAIL] Salesforce Asset_Atera__c: fields missing or not visible: Account__c (hint: "},
      {"without Device_Guid__c", "Device_Guid__c", false,
       "[FAIL] Salesforce Asset_Atera__c: Device_Guid__c is not visible to this user (hint: "},
      {"a key that is no external id", "", true,
       "[FAIL] Salesforce Asset_Atera__c: Device_Guid__c is not an external id (hint: "},
  };
  // The key field has messages of its own: when it is missing it is reported as not visible, not
  // listed among the missing fields as Processor__c is.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps the kit in the source tree untouched. Declared before the
    // sandbox, it is also removed after the sandbox is gone.
    const e2e::WorkDir copy;
    fs::copy(kit, copy.path(), fs::copy_options::recursive);
    if (std::string_view(c.removed).size() > 0) {
      // fs::remove returns false when there was nothing to delete, so a field file renamed in the
      // kit stops the test here instead of leaving the copy complete.
      ASSERT_TRUE(
          fs::remove(fs::path(copy.path()) / fieldsDir / (std::string(c.removed) + ".field-meta.xml")));
    }
    if (c.keyNotExternal) {
      const fs::path key = fs::path(copy.path()) / fieldsDir / "Device_Guid__c.field-meta.xml";
      std::string text = e2e::readFile(key.string());
      const std::string on = "<externalId>true</externalId>";
      // Without this, a kit that writes the element differently would make replace() throw on
      // npos.
      ASSERT_NE(text.find(on), std::string::npos);
      text.replace(text.find(on), on.size(), "<externalId>false</externalId>");
      // The temporary stream truncates the file and closes it at the end of this statement, so the
      // text is on disk before the sandbox is started.
      std::ofstream(key) << text;
    }
    // Started only once the copy has its final content, since this is where the sandbox is given
    // its path.
    e2e::Sandbox sandbox({"--quiet", "--sf-kit", copy.path()});
    auto env = sandbox.environment();
    env["TEAMS_WEBHOOK_FORMAT"] = "connector";
    const e2e::RunResult result = e2e::runLarkbridgeWithin(env, std::chrono::seconds(60), "", {"--check"});
    ASSERT_FALSE(result.timedOut);
    const std::vector<std::string> lines = checkLines(result.out);
    const auto asset = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("Salesforce Asset_Atera__c: ") != std::string::npos;
    });
    ASSERT_NE(asset, lines.end()) << result.out;
    EXPECT_THAT(*asset, StartsWith(c.line));
    // The asset is the only thing wrong in these cases, so its line alone settles the status: [ok]
    // means 0, anything else 1.
    EXPECT_EQ(result.exitStatus, std::string_view(c.line).starts_with("[ok]") ? 0 : 1) << result.out;
  }
}

}  // namespace
