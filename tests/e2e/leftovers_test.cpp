// What the sync leaves behind, against the sandbox in both modes: found and told in the
// summary, the metrics, the card, the log and the dry run's plan; nothing told and nothing
// more sent when off; the assets of devices gone deleted when clean, and nothing else; each
// guard holding every deletion back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Limit handed to the harness for one run. A run that hangs past it comes back with timedOut set,
// so the test fails instead of blocking the suite.
constexpr std::chrono::seconds kWatchdog{60};

// These ids are what joins the two services' records in dataSet(): the same string is an account's
// Id in Salesforce, a customer's BusinessNumber in Atera and an asset's Account__c. Changing one
// use alone breaks the link and changes what counts as left behind.
const std::string kClient = "001E2E0000000000L1";
const std::string kFormerClient = "001E2E0000000000L2";
const std::string kContact = "003E2E0000000000L1";
// No record in sfContacts carries this id, so the Atera link that names it points at nothing.
// Adding such a contact to the data set would remove the left-behind contact.
const std::string kDeletedContact = "003E2E0000000000L9";

// Every asset belongs to kClient, a current client, so only the GUID decides whether an asset is
// left behind. The report test expects the name built here, for instance "Agent guid-gone", in the
// summary and on the card.
json asset(const std::string& id, const std::string& guid) {
  return {{"Id", id}, {"Device_Guid__c", guid}, {"Name", "Agent " + guid}, {"Account__c", kClient}};
}

// A client with a linked customer and contact, two devices listed (one stale) whose assets
// Salesforce holds (the stale one's GUID in other letter case), and what is left behind: two
// assets of devices gone, the customer of an account that is no longer a client, and an Atera
// contact linked to a deleted Salesforce contact.
json dataSet() {
  // The lists start as explicit arrays because nlohmann turns a brace list into an object when
  // each of its elements is a pair that begins with a string.
  json customers = json::array();
  customers.push_back({{"CustomerID", 11}, {"CustomerName", "Alpha"}, {"BusinessNumber", kClient}});
  // The account behind this customer still exists, but as a "Prospect", so the case covered is a
  // client that stopped being one, not a deleted account. The Atera name differs from Salesforce's
  // "Beta" on purpose of the checks: the expected "Beta ancien" shows which side the report takes
  // the name from.
  customers.push_back(
      {{"CustomerID", 12}, {"CustomerName", "Beta ancien"}, {"BusinessNumber", kFormerClient}});
  json contacts = json::array();
  contacts.push_back({{"EndUserID", 101},
                      {"CustomerID", 11},
                      {"Firstname", "Anne"},
                      {"Lastname", "Kept"},
                      {"Email", "anne@example.com"}});
  contacts.push_back({{"EndUserID", 102},
                      {"CustomerID", 11},
                      {"Firstname", "Paul"},
                      {"Lastname", "Gone"},
                      {"Email", "paul@example.com"}});
  json links = json::array();
  links.push_back({{"EndUserID", 101}, {"SalesforceID", kContact}, {"Id", "9001"}});
  links.push_back({{"EndUserID", 102}, {"SalesforceID", kDeletedContact}, {"Id", "9002"}});
  json accounts = json::array();
  accounts.push_back({{"Id", kClient}, {"Name", "Alpha"}, {"Type", "Client"}});
  accounts.push_back({{"Id", kFormerClient}, {"Name", "Beta"}, {"Type", "Prospect"}});
  json sfContacts = json::array();
  sfContacts.push_back({{"Id", kContact},
                        {"FirstName", "Anne"},
                        {"LastName", "Kept"},
                        {"Email", "anne@example.com"},
                        {"AccountId", kClient}});
  json assets = json::array();
  assets.push_back(asset("a0XE2E000000000001", "guid-kept"));
  // The agent list below spells this GUID in lower case. A comparison that minded letter case
  // would take the asset for one whose device is gone, and clean would delete it.
  assets.push_back(asset("a0XE2E000000000002", "GUID-STALE"));
  assets.push_back(asset("a0XE2E000000000003", "guid-gone"));
  assets.push_back(asset("a0XE2E000000000004", "guid-gone-too"));
  return {{"atera",
           {{"customers", customers},
            {"contacts", contacts},
            {"links", links},
            {"agents", json::array({e2e::agentRecord(5001, "guid-kept", 1),
                                    e2e::agentRecord(5002, "guid-stale", 40)})}}},
          {"salesforce", {{"accounts", accounts}, {"contacts", sfContacts}, {"assets", assets}}}};
}

// Sorting makes the result independent of the order in which the sandbox keeps its assets. The
// order is by byte, so upper case comes first: "GUID-STALE" stands before "guid-gone-too" and
// "guid-kept" in the expected lists.
std::vector<std::string> assetGuids(const json& state) {
  std::vector<std::string> guids;
  for (const json& a : state["salesforce"]["assets"]) guids.push_back(a["Device_Guid__c"].get<std::string>());
  std::sort(guids.begin(), guids.end());
  return guids;
}

// The Atera records less the times the sandbox stamps on each write.
json ateraRecords(json state) {
  // The state is taken by value, so erasing changes a copy and the caller can go on comparing its
  // own. Links and agents keep all their fields and are compared whole.
  for (const char* section : {"customers", "contacts"}) {
    for (json& record : state["atera"][section]) record.erase("LastModified");
  }
  return state["atera"];
}

// All messages become one JSON text to search in. dump() leaves accented letters as UTF-8, so
// "Laissés derrière" can be matched as written, but it escapes quotes and line breaks, which a
// searched string would have to allow for.
std::string cards(const e2e::Sandbox& sandbox) { return sandbox.state()["teams"]["messages"].dump(); }

// Holds one work directory per test, to which the data set, the summary and the metrics are
// written. The usual order is sandbox(), run(), then summary() or metrics(): those two read fixed
// paths shared by all runs of the test, so what one run wrote must be read before the next run.
class Leftovers : public ::testing::Test {
 protected:
  // Each call starts a new sandbox with its own records and request counts, so tests can compare
  // two of them or begin again from zero.
  std::unique_ptr<e2e::Sandbox> sandbox(const json& data = dataSet()) {
    return std::make_unique<e2e::Sandbox>(
        std::vector<std::string>{"--data", e2e::writeDataSet(work_, data), "--quiet"});
  }

  // Runs the binary to its end against the sandbox. The fixed settings come first and `changes`
  // last, so a test can override any of them. A test that must act while the binary is running
  // cannot use this and starts a LarkbridgeProcess itself.
  e2e::RunResult run(const e2e::Sandbox& sandbox, std::map<std::string, std::string> changes,
                     const std::vector<std::string>& arguments = {}) {
    auto env = sandbox.environment();
    env["TEAMS_WEBHOOK_FORMAT"] = "workflows";
    // The webhook points at the sandbox itself, so the card ends up in the state that cards()
    // reads.
    env["TEAMS_URL"] = sandbox.url() + "/workflows/leftovers-flow/triggers/manual/paths/invoke?sig=leftovers";
    env["SUMMARY_FILE"] = work_.path() + "/summary.json";
    env["METRICS_FILE"] = work_.path() + "/metrics.prom";
    // Without retries an injected fault is final at its first answer, which keeps the request
    // counts exact and the runs short.
    env["RETRIES"] = "0";
    for (auto& [k, v] : changes) {
      // An empty value removes the variable instead of setting it to an empty string.
      // {"LEFTOVERS", ""} therefore gives a run without the setting.
      if (v.empty()) {
        env.erase(k);
      } else {
        env[k] = v;
      }
    }
    e2e::RunResult result = e2e::runLarkbridgeWithin(env, kWatchdog, "", arguments);
    // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function without
    // a value and do not compile in one that returns a result.
    EXPECT_FALSE(result.timedOut);
    return result;
  }

  json summary() const { return json::parse(e2e::readFile(work_.path() + "/summary.json")); }
  std::string metrics() const { return e2e::readFile(work_.path() + "/metrics.prom"); }

  e2e::WorkDir work_;
};

TEST_F(Leftovers, ReportTellsEachKindInTheSummaryMetricsCardLogAndPlanInBothModes) {
  for (const std::string mode : {"full", "economy"}) {
    SCOPED_TRACE(mode);
    auto box = sandbox();
    // The dry run and the real run share one sandbox. The plan must leave the records as they are,
    // or the counts expected from the second run would not hold.
    const e2e::RunResult plan = run(*box, {{"SYNC_MODE", mode}, {"LEFTOVERS", "report"}}, {"--dry-run"});
    ASSERT_EQ(plan.exitStatus, 0) << plan.out << plan.err;
    // The plan goes to standard output, the log to standard error.
    EXPECT_THAT(plan.out, HasSubstr("left behind: asset guid-gone (device gone from Atera)\n"));
    // "guid-gone" is also the beginning of "guid-gone-too", so the text searched for goes on to
    // the reason in brackets. Without it, one line could satisfy both checks.
    EXPECT_THAT(plan.out, HasSubstr("left behind: asset guid-gone-too (device gone from Atera)\n"));
    EXPECT_THAT(plan.out, HasSubstr("left behind: customer 12 (account deleted or no longer a client)\n"));
    EXPECT_THAT(plan.out, HasSubstr("left behind: contact 102 ("));
    EXPECT_THAT(plan.out, Not(HasSubstr("left behind: asset guid-kept")));
    // Searched in the spelling Salesforce holds, since the asset's GUID is in upper case while the
    // agent's is not.
    EXPECT_THAT(plan.out, Not(HasSubstr("GUID-STALE"))) << "a stale device's asset stays";
    EXPECT_THAT(plan.out, Not(HasSubstr("delete asset"))) << "report deletes nothing";

    const e2e::RunResult result = run(*box, {{"SYNC_MODE", mode}, {"LEFTOVERS", "report"}});
    ASSERT_EQ(result.exitStatus, 0) << result.out;
    const auto info = e2e::logLines(result.out, "[INFO]");
    // The asset and customer lines are compared whole, which also fixes the plural in "2 assets"
    // and the singular in "1 customer".
    EXPECT_THAT(info, ::testing::Contains("Left behind: 2 assets (device gone from Atera)"));
    EXPECT_THAT(info, ::testing::Contains("Left behind: 1 customer (account deleted or no longer a client)"));
    EXPECT_THAT(info, ::testing::Contains(HasSubstr("Left behind: 1 contact (")));

    const json leftovers = summary()["leftovers"];
    EXPECT_EQ(leftovers["mode"], "report");
    EXPECT_EQ(leftovers["counts"], json({{"asset", 2}, {"customer", 1}, {"contact", 1}}));
    // An empty object means that all three kinds could be determined. When one cannot, its reason
    // stands here under the name of the kind, as the test with the stop shows.
    EXPECT_EQ(leftovers["unknown"], json::object());
    // Fatal, because the indexes below would be out of range on a shorter list. The records come
    // grouped by kind: two assets at 0 and 1, the customer at 2, the contact at 3.
    ASSERT_EQ(leftovers["records"].size(), 4u);
    EXPECT_EQ(leftovers["records"][0], json({{"kind", "asset"},
                                             {"id", "guid-gone"},
                                             {"name", "Agent guid-gone"},
                                             {"why", "device gone from Atera"}}));
    // Ids are text for every kind, although the customer's is the number 12 in the data set.
    EXPECT_EQ(leftovers["records"][2]["id"], "12");
    EXPECT_EQ(leftovers["records"][2]["name"], "Beta ancien");
    EXPECT_EQ(leftovers["records"][3]["id"], "102");
    EXPECT_EQ(leftovers["records"][3]["name"], "Paul Gone");

    // The line break closes the number, so a value such as 20 would not pass for 2.
    EXPECT_THAT(metrics(), HasSubstr("larkbridge_leftover_records{kind=\"asset\"} 2\n"));
    EXPECT_THAT(metrics(), HasSubstr("larkbridge_leftover_records{kind=\"customer\"} 1\n"));
    EXPECT_THAT(metrics(), HasSubstr("larkbridge_leftover_records{kind=\"contact\"} 1\n"));

    const std::string card = cards(*box);
    EXPECT_THAT(card, HasSubstr("Laissés derrière"));
    EXPECT_THAT(card, HasSubstr("Assets Salesforce dont l'appareil a disparu d'Atera : 2"));
    EXPECT_THAT(card, HasSubstr("- asset guid-gone-too Agent guid-gone-too"));
    EXPECT_THAT(card, HasSubstr("- customer 12 Beta ancien"));
    EXPECT_THAT(card, HasSubstr("- contact 102 Paul Gone"));

    EXPECT_EQ(box->state()["salesforce"]["assets"].size(), 4u) << "report deletes nothing";
    EXPECT_EQ(box->stats()["requests"]["sf.collections.delete"], 0);
  }
}

// LEFTOVERS=off sends exactly what a run without the setting sends, and tells nothing; report
// costs no request more in economy mode, and in full mode the asset query's one page.
TEST_F(Leftovers, OffSendsWhatARunWithoutItSendsAndReportCostsOnlyTheAssetQueryInFullMode) {
  for (const std::string mode : {"full", "economy"}) {
    SCOPED_TRACE(mode);
    // Request counts by kind of request, kept under the LEFTOVERS value that produced them; the
    // empty key is the run without the setting.
    std::map<std::string, json> requests;
    for (const std::string leftovers : {"", "off", "report"}) {
      auto box = sandbox();
      const e2e::RunResult result = run(*box, {{"SYNC_MODE", mode}, {"LEFTOVERS", leftovers}});
      ASSERT_EQ(result.exitStatus, 0) << result.out;
      requests[leftovers] = box->stats()["requests"];
      // The checks after this are for silence, and report is meant to speak; only its request
      // counts are needed.
      if (leftovers == "report") continue;
      EXPECT_FALSE(summary().contains("leftovers")) << leftovers;
      EXPECT_THAT(metrics(), Not(HasSubstr("leftover"))) << leftovers;
      EXPECT_THAT(result.out, Not(HasSubstr("Left behind"))) << leftovers;
      EXPECT_THAT(cards(*box), Not(HasSubstr("Laissés derrière"))) << leftovers;
    }
    EXPECT_EQ(requests["off"], requests[""]);
    json expected = requests["off"];
    // Economy mode already reads the assets for its own work, so the counts must be equal there.
    // In full mode the four assets fit in one page, hence exactly one query more than with off.
    if (mode == "full") expected["sf.query"] = expected["sf.query"].get<int>() + 1;
    EXPECT_EQ(requests["report"], expected);
  }
}

// clean deletes exactly the assets left behind and leaves every other record as report
// leaves it; the device that comes back gets a new asset from the next run.
TEST_F(Leftovers, CleanDeletesExactlyTheAssetsLeftBehindAndADeviceThatComesBackGetsANewOne) {
  for (const std::string mode : {"full", "economy"}) {
    SCOPED_TRACE(mode);
    // One data set for both, so that their devices' times are the same to the second.
    const json data = dataSet();
    // One sandbox is the control: it gets the same sync with report. Whatever differs between the
    // two afterwards comes from clean, not from the ordinary writes of a run.
    auto reported = sandbox(data);
    auto cleaned = sandbox(data);
    ASSERT_EQ(run(*reported, {{"SYNC_MODE", mode}, {"LEFTOVERS", "report"}}).exitStatus, 0);
    // The dry run shows each deletion and counts it among the writes, and deletes nothing.
    const e2e::RunResult plan = run(*cleaned, {{"SYNC_MODE", mode}, {"LEFTOVERS", "clean"}}, {"--dry-run"});
    ASSERT_EQ(plan.exitStatus, 0) << plan.out << plan.err;
    // The leading line break ties the match to the start of a line in the plan.
    EXPECT_THAT(plan.out, HasSubstr("\ndelete asset guid-gone (Salesforce record a0XE2E000000000003)\n"));
    EXPECT_THAT(plan.out, HasSubstr("\ndelete asset guid-gone-too (Salesforce record a0XE2E000000000004)\n"));
    EXPECT_THAT(plan.out, HasSubstr(", 2 to delete\n"));
    EXPECT_THAT(plan.out, HasSubstr(", 1 Salesforce collections deletes\n"));
    EXPECT_EQ(cleaned->stats()["requests"]["sf.collections.delete"], 0);
    EXPECT_EQ(cleaned->state()["salesforce"]["assets"].size(), 4u);
    const e2e::RunResult clean = run(*cleaned, {{"SYNC_MODE", mode}, {"LEFTOVERS", "clean"}});
    ASSERT_EQ(clean.exitStatus, 0) << clean.out;
    EXPECT_THAT(e2e::logLines(clean.out, "[INFO]"),
                ::testing::Contains(
                    "Deleted 2 assets left behind from Salesforce (its recycle bin keeps them 15 days)"));
    EXPECT_EQ(summary()["leftovers"]["deleted"], 2);
    // Both assets go in a single call. The count was still 0 after the dry run, so this call
    // belongs to the real run.
    EXPECT_EQ(cleaned->stats()["requests"]["sf.collections.delete"], 1);

    json kept = reported->state();
    json after = cleaned->state();
    EXPECT_EQ(assetGuids(after), (std::vector<std::string>{"GUID-STALE", "guid-kept"}));
    EXPECT_EQ(ateraRecords(after), ateraRecords(kept));
    EXPECT_EQ(after["salesforce"]["accounts"], kept["salesforce"]["accounts"]);
    EXPECT_EQ(after["salesforce"]["contacts"], kept["salesforce"]["contacts"]);
    json keptAssets = json::array();
    for (const json& a : kept["salesforce"]["assets"]) {
      // Takes the two deleted assets out of the control's list and keeps the order of the rest,
      // because JSON arrays are equal only when their elements are in the same order.
      const std::string guid = a["Device_Guid__c"];
      if (guid != "guid-gone" && guid != "guid-gone-too") keptAssets.push_back(a);
    }
    EXPECT_EQ(after["salesforce"]["assets"], keptAssets);

    // The device comes back: the run after gives it a new asset.
    json back = after;
    // The device returns under a new agent id, 5003, with its former GUID. The GUID is what ties
    // it to an asset.
    back["atera"]["agents"].push_back(e2e::agentRecord(5003, "guid-gone", 1));
    auto returned = sandbox(back);
    const e2e::RunResult again = run(*returned, {{"SYNC_MODE", mode}, {"LEFTOVERS", "clean"}});
    ASSERT_EQ(again.exitStatus, 0) << again.out;
    // Without this flag the loop would pass when no asset has the GUID at all. The different Id
    // checked inside it shows that the asset is a new record and not the deleted one.
    bool found = false;
    const json state = returned->state();
    for (const json& a : state["salesforce"]["assets"]) {
      if (a["Device_Guid__c"] != "guid-gone") continue;
      found = true;
      EXPECT_NE(a["Id"], "a0XE2E000000000003");
      EXPECT_EQ(a["Account__c"], kClient);
    }
    EXPECT_TRUE(found) << state["salesforce"]["assets"].dump();
  }
}

// One case of the test below: the faults to inject and the settings to add, with the reason
// expected in return. An empty `faults` array leaves the sandbox answering normally.
struct Guard {
  std::string name;
  std::string mode;
  json faults;
  std::map<std::string, std::string> settings;
  std::string why;  // in the warning line and the summary's not_deleted
};

// Each guard holds every deletion back and says why; what can still be told is reported.
TEST_F(Leftovers, EachGuardPreventsEveryDeletionAndSaysWhy) {
  std::vector<Guard> guards;
  // The rule has no "match", so the listing fails for both customers and the reason names 11 and
  // 12. The economy case matches "customer/11" and its reason names that customer alone.
  guards.push_back(
      {"a failed agent listing",
       "full",
       json::array({{{"endpoint", "atera.agents.list"}, {"mode", "status"}, {"status", 500}}}),
       {},
       "the assets left behind cannot be told: the agents of Atera customers 11, 12 could not be "
       "listed"});
  // The listing of every agent fails, and so does the listing per customer it falls back to.
  guards.push_back(
      {"a failed agent listing in economy mode",
       "economy",
       json::array({{{"endpoint", "atera.agents.listAll"}, {"mode", "status"}, {"status", 500}},
                    {{"endpoint", "atera.agents.list"},
                     {"mode", "status"},
                     {"status", 500},
                     {"match", "customer/11"}}}),
       {},
       "the assets left behind cannot be told: the agents of Atera customer 11 could not be listed"});
  // The limit is all or nothing: with two assets left behind and one allowed, neither is deleted,
  // rather than the first one only.
  guards.push_back({"the limit",
                    "economy",
                    json::array(),
                    {{"LEFTOVERS_MAX_DELETE", "1"}},
                    "2 assets left behind are more than LEFTOVERS_MAX_DELETE allows (1)"});
  for (const Guard& guard : guards) {
    SCOPED_TRACE(guard.name);
    auto box = sandbox();
    box->setFaults(guard.faults);
    auto settings = guard.settings;
    settings["SYNC_MODE"] = guard.mode;
    settings["LEFTOVERS"] = "clean";
    const e2e::RunResult result = run(*box, settings);
    // Holding the deletions back is a warning and not a failure of the run, so the exit status
    // stays 0.
    ASSERT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_THAT(e2e::logLines(result.out, "[WARN]"),
                ::testing::Contains("No asset left behind was deleted: " + guard.why))
        << result.out;
    EXPECT_EQ(box->stats()["requests"]["sf.collections.delete"], 0);
    EXPECT_EQ(box->state()["salesforce"]["assets"].size(), 4u);
    const json leftovers = summary()["leftovers"];
    EXPECT_EQ(leftovers["not_deleted"], guard.why);
    EXPECT_EQ(leftovers["deleted"], 0);
    // The customers and contacts are told whatever the assets.
    EXPECT_EQ(leftovers["counts"]["customer"], 1);
    // Over the limit the assets are known and counted. After a failed listing the count is null,
    // meaning unknown, which a reader must not take for 0. The branch depends on the guard's name,
    // so renaming that case means changing this text too.
    if (guard.name == "the limit") {
      EXPECT_EQ(leftovers["counts"]["asset"], 2) << "they are reported";
    } else {
      EXPECT_TRUE(leftovers["counts"]["asset"].is_null());
      EXPECT_THAT(e2e::logLines(result.out, "[WARN]"),
                  ::testing::Contains(HasSubstr("Left behind: the assets cannot be told: ")));
    }
  }
}

// A listing cut short by a stop: nothing can be told, nothing is deleted.
TEST_F(Leftovers, AListingCutShortByAStopPreventsEveryDeletion) {
  auto box = sandbox();
  // Holds back the answer to one agent listing, so that the signal is certain to arrive while the
  // listing is under way.
  box->setFaults(json::array({{{"endpoint", "atera.agents.list"}, {"mode", "hold"}, {"count", 1}}}));
  auto env = box->environment();
  env["TEAMS_WEBHOOK_FORMAT"] = "workflows";
  env["SUMMARY_FILE"] = work_.path() + "/summary.json";
  env["LEFTOVERS"] = "clean";
  e2e::LarkbridgeProcess process(env, work_.path());
  // The order matters: wait until the request is held, signal, then release. Released before the
  // signal, the listing could finish and the assets could be determined after all.
  ASSERT_EQ(box->waitHeld(1), 1);
  process.signal(SIGTERM);
  box->release();
  const e2e::RunResult stopped = process.waitWithin(kWatchdog);
  // The shell's convention for a process ended by a signal; SIGTERM is 15, which gives 143.
  EXPECT_EQ(stopped.exitStatus, 128 + SIGTERM) << stopped.out;
  EXPECT_THAT(
      e2e::logLines(stopped.out, "[WARN]"),
      ::testing::Contains("No asset left behind was deleted: the assets left behind cannot be told: the run "
                          "was stopped by SIGTERM"));
  EXPECT_EQ(box->stats()["requests"]["sf.collections.delete"], 0);
  EXPECT_EQ(box->state()["salesforce"]["assets"].size(), 4u);
  const json leftovers = summary()["leftovers"];
  // Here all three kinds are unknown, unlike after a failed agent listing, where the customers and
  // contacts are still counted.
  for (const std::string kind : {"asset", "customer", "contact"}) {
    EXPECT_TRUE(leftovers["counts"][kind].is_null()) << kind;
    EXPECT_EQ(leftovers["unknown"][kind], "the run was stopped by SIGTERM") << kind;
  }
}

// A deletion that fails for one record is named as a failed asset; the others are deleted.
TEST_F(Leftovers, AFailedDeletionIsNamedAndTheOthersGo) {
  auto box = sandbox();
  // The fault hits one record inside the collections call, not the whole call, so the other asset
  // of the same request can still be deleted.
  box->setFaults(json::array({{{"endpoint", "sf.collections.delete"},
                               {"mode", "record-error"},
                               {"match", "a0XE2E000000000004"},
                               {"errorCode", "ENTITY_IS_LOCKED"},
                               {"message", "locked"}}}));
  const e2e::RunResult result = run(*box, {{"LEFTOVERS", "clean"}});
  ASSERT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_THAT(e2e::logLines(result.out, "[ERRO]"),
              ::testing::Contains("Failed to delete asset for device guid-gone-too (Salesforce record "
                                  "a0XE2E000000000004): ENTITY_IS_LOCKED: locked"));
  EXPECT_EQ(assetGuids(box->state()), (std::vector<std::string>{"GUID-STALE", "guid-gone-too", "guid-kept"}));
  const json s = summary();
  EXPECT_EQ(s["leftovers"]["deleted"], 1);
  ASSERT_EQ(s["failed_records"].size(), 1u);
  // The failed record is listed by the device's GUID; the Salesforce record id appears in the log
  // line.
  EXPECT_EQ(s["failed_records"][0]["id"], "guid-gone-too");
  EXPECT_EQ(s["failed_records"][0]["reason"], "not deleted: ENTITY_IS_LOCKED: locked");
}

}  // namespace
