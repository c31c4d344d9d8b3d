// Whole runs of the real larkbridge binary against larkbridge-sandbox: exit status, log,
// the report Teams received, and what the fake services hold afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/harness.hpp"
#include "fakes/raw_server.hpp"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;

const std::string kAlpha = "001E2E000000000001";   // client, linked to Atera customer 11
const std::string kBeta = "001E2E000000000002";    // client, new: its customer is created (number 14)
const std::string kGamma = "001E2E000000000003";   // prospect: never read
const std::string kFormer = "001E2E000000000009";  // no longer a client, still linked to customer 12

// RFC 3339 text for `days` days before now.
json agent(int id, int customerID, const std::string& guid, int modifiedDaysAgo) {
  return {{"AgentID", id},
          {"CustomerID", customerID},
          {"DeviceGuid", guid},
          {"MachineName", "PC-" + guid},
          {"AgentName", "Agent " + guid},
          {"Memory", 16384},
          {"Modified", e2e::timeAgo(std::chrono::hours(24 * modifiedDaysAgo))}};
}

// A small data set whose expected outcome can be read off directly.
json dataSet() {
  json accounts = json::array({
      {{"Id", kAlpha}, {"Name", "Alpha & Co"}, {"BillingCity", "Paris"}, {"Type", "Client"}},
      {{"Id", kBeta}, {"Name", "Beta <SARL>"}, {"BillingCity", "Lyon"}, {"Type", "Client"}},
      {{"Id", kGamma}, {"Name", "Gamma"}, {"Type", "Prospect"}},
      {{"Id", kFormer}, {"Name", "Former"}, {"Type", "Other"}},
  });
  json sfContacts = json::array({
      {{"Id", "003E2E000000000001"}, {"FirstName", "Anne"}, {"LastName", "Linked"}, {"AccountId", kAlpha}},
      {{"Id", "003E2E000000000002"},
       {"FirstName", "Bruno"},
       {"LastName", "New"},
       {"Email", "bruno@alpha.example"},
       {"AccountId", kAlpha}},
      {{"Id", "003E2E000000000003"},
       {"FirstName", "Chloé"},
       {"LastName", "Beta"},
       {"Email", "chloe@beta.example"},
       {"AccountId", kBeta}},
      {{"Id", "003E2E000000000004"}, {"FirstName", "Denis"}, {"LastName", "Prospect"}, {"AccountId", kGamma}},
  });
  json customers = json::array({
      {{"CustomerID", 11},
       {"CustomerName", "Alpha (old name)"},
       {"BusinessNumber", kAlpha},
       {"Notes", "keep these notes"},
       {"CreatedOn", "2021-09-14T10:12:45Z"}},
      {{"CustomerID", 12}, {"CustomerName", "Former client"}, {"BusinessNumber", kFormer}},
      {{"CustomerID", 13}, {"CustomerName", "Unlinked"}, {"BusinessNumber", ""}},
  });
  json ateraContacts = json::array({
      // Linked to Anne but filed under another customer: it moves to Alpha's.
      {{"EndUserID", 101},
       {"CustomerID", 12},
       {"Firstname", "Anne"},
       {"Lastname", "Old"},
       {"Email", "anne@example.com"}},
      {{"EndUserID", 102}, {"CustomerID", 13}, {"Firstname", "Nobody"}, {"Lastname", "Unlinked"}},
  });
  json agents = json::array({
      agent(5001, 11, "guid-alpha-1", 1), agent(5002, 11, "guid-alpha-2", 2),
      agent(5003, 11, "guid-alpha-stale", 40),  // stale: counted, never sent
      agent(5004, 12, "guid-former-1", 1),
      agent(5005, 13, "guid-unlinked", 1),  // its customer is not linked: never listed
      agent(5006, 14, "guid-beta-1", 1),    // Beta's customer, once created
  });
  return {{"atera",
           {{"customers", customers},
            {"contacts", ateraContacts},
            {"links",
             json::array({{{"EndUserID", 101}, {"SalesforceID", "003E2E000000000001"}, {"Id", "9001"}}})},
            {"agents", agents}}},
          {"salesforce", {{"accounts", accounts}, {"contacts", sfContacts}, {"assets", json::array()}}}};
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = std::make_unique<e2e::Sandbox>(
        std::vector<std::string>{"--data", e2e::writeDataSet(data_, dataSet()), "--quiet"});
  }
  void TearDown() override { sandbox_.reset(); }

  // Runs larkbridge and checks what every run must hold: no secret in its output.
  e2e::RunResult run(std::map<std::string, std::string> changes = {}) {
    auto env = sandbox_->environment();
    for (auto& [k, v] : changes) env[k] = v;
    e2e::RunResult result = e2e::runLarkbridge(env);
    EXPECT_THAT(e2e::leakedSecrets(result.out + result.err, sandbox_->secrets(), sandbox_->state()),
                ::testing::IsEmpty())
        << result.out << result.err;
    return result;
  }
  std::int64_t requests(const std::string& kind) {
    return sandbox_->stats()["requests"][kind].get<std::int64_t>();
  }
  json find(const json& list, const std::string& key, const json& value) {
    for (const auto& item : list) {
      if (item.contains(key) && item[key] == value) return item;
    }
    return nullptr;
  }
  std::string lastCard() { return sandbox_->state()["teams"]["messages"].back()["text"].get<std::string>(); }

  e2e::WorkDir data_;
  std::unique_ptr<e2e::Sandbox> sandbox_;
};

TEST_F(EndToEnd, CleanRunThenSecondRunUpdatesWithoutDuplicating) {
  e2e::RunResult first = run();
  ASSERT_EQ(first.exitStatus, 0) << first.out << first.err;
  EXPECT_THAT(e2e::logLines(first.out, "[INFO]"),
              ::testing::ElementsAre("No .env file found, getting environement variables from OS",
                                     "Connexion à salesforce terminée avec succès.",
                                     ::testing::MatchesRegex("Salesforce API usage [0-9]+/15000"),
                                     ::testing::StartsWith("Ended in ")));
  EXPECT_THAT(e2e::logLines(first.out, "[ERRO]"), ::testing::IsEmpty());
  EXPECT_EQ(first.err, "");

  // The card: 4 devices of the two linked customers (one stale, counted as a success),
  // 2 client accounts, 3 contacts of client accounts.
  std::string card = lastCard();
  for (const char* line :
       {"Assets au total dans Atera : <b>4</b>", "Assets en succès dans Salesforce : <b>4</b>",
        "Assets en erreur dans Salesforce : <b>0</b>", "Customers au total dans Salesforce : <b>2</b>",
        "Customers en succès dans Atera : <b>2</b>", "Contacts au total dans Salesforce : <b>3</b>",
        "Contacts en succès dans Atera : <b>3</b>", "Contacts en erreur dans Atera : <b>0</b>"}) {
    EXPECT_THAT(card, HasSubstr(line));
  }

  json state = sandbox_->state();
  const json& customers = state["atera"]["customers"];
  // The linked customer follows Salesforce and keeps what only Atera knows.
  json alpha = find(customers, "CustomerID", 11);
  EXPECT_EQ(alpha["CustomerName"], "Alpha & Co");
  EXPECT_EQ(alpha["Notes"], "keep these notes");
  EXPECT_EQ(alpha["City"], "Paris");
  // The new account's customer is created, and its contact carries the new number.
  json beta = find(customers, "BusinessNumber", kBeta);
  ASSERT_FALSE(beta.is_null());
  EXPECT_EQ(beta["CustomerName"], "Beta <SARL>");
  const json& links = state["atera"]["links"];
  json chloeLink = find(links, "SalesforceID", "003E2E000000000003");
  ASSERT_FALSE(chloeLink.is_null());
  json chloe = find(state["atera"]["contacts"], "EndUserID", chloeLink["EndUserID"]);
  EXPECT_EQ(chloe["CustomerID"], beta["CustomerID"]);
  // A linked contact filed under another customer moves to its account's customer.
  EXPECT_EQ(find(state["atera"]["contacts"], "EndUserID", 101)["CustomerID"], 11);
  EXPECT_EQ(customers.size(), 4u);
  EXPECT_EQ(state["atera"]["contacts"].size(), 4u);

  // Assets: the recent devices of customers linked before the run, under their account;
  // nothing for the stale device, the unlinked customer, or the customer created just now.
  const json& assets = state["salesforce"]["assets"];
  EXPECT_EQ(assets.size(), 3u) << assets.dump();
  EXPECT_EQ(find(assets, "Device_Guid__c", "guid-alpha-1")["Account__c"], kAlpha);
  EXPECT_EQ(find(assets, "Device_Guid__c", "guid-former-1")["Account__c"], kFormer);
  EXPECT_EQ(find(assets, "Device_Guid__c", "guid-alpha-1")["Memory__c"], 16384);
  EXPECT_TRUE(find(assets, "Device_Guid__c", "guid-beta-1").is_null());
  EXPECT_TRUE(find(assets, "Device_Guid__c", "guid-alpha-stale").is_null());
  EXPECT_LE(sandbox_->stats()["maxInFlight"]["sf.upsert"].get<int>(), 5);

  // Second run: every record is written again as an update; nothing is created twice, and
  // the customer created by the first run now has its devices written.
  std::int64_t customersCreated = requests("atera.customers.create");
  std::int64_t contactsCreated = requests("atera.contacts.create");
  e2e::RunResult second = run();
  ASSERT_EQ(second.exitStatus, 0) << second.out;
  EXPECT_EQ(requests("atera.customers.create"), customersCreated);
  EXPECT_EQ(requests("atera.contacts.create"), contactsCreated);
  state = sandbox_->state();
  EXPECT_EQ(state["atera"]["customers"].size(), 4u);
  EXPECT_EQ(state["atera"]["contacts"].size(), 4u);
  EXPECT_EQ(find(state["salesforce"]["assets"], "Device_Guid__c", "guid-beta-1")["Account__c"], kBeta);
  EXPECT_THAT(lastCard(), HasSubstr("Assets au total dans Atera : <b>5</b>"));
}

TEST_F(EndToEnd, TeamsRefusingTheReportIsLoggedAndTheRunStillEnds) {
  sandbox_->setFaults(json::array({{{"endpoint", "teams.post"}, {"mode", "status"}, {"status", 500}}}));
  e2e::RunResult result = run();
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  auto errors = e2e::logLines(result.out, "[ERRO]");
  ASSERT_GE(errors.size(), 3u) << result.out;
  EXPECT_EQ(errors.front(),
            "Erreur pour la requete POST vers '" + sandbox_->url() + "' code de retour HTTP : 500");
  EXPECT_EQ(errors.back(), "Failed sending report to teams");
  // The failure line comes before the closing line.
  EXPECT_LT(result.out.find("Failed sending report to teams"), result.out.find("Ended in "));
}

TEST_F(EndToEnd, UnreachableWebhookEndsTheRunWithoutShowingItsPath) {
  std::string webhook = "http://127.0.0.1:" + std::to_string(fakes::unusedPort()) +
                        sandbox_->secrets().webhookPath + "?" + sandbox_->secrets().webhookQuery;
  // Every answer final: a retry could find another test's server on the freed port.
  e2e::RunResult result = run({{"TEAMS_URL", webhook}, {"RETRIES", "0"}});
  EXPECT_EQ(result.exitStatus, 1) << result.out;
  EXPECT_EQ(e2e::logLines(result.out, "[FTAL]").size(), 1u) << result.out;
  EXPECT_THAT(result.out, ::testing::Not(HasSubstr("Ended in")));
  // The passes ran before the report: their writes stay.
  EXPECT_GT(requests("sf.upsert"), 0);
}

TEST_F(EndToEnd, UnreadableAteraCustomersEndTheRunBeforeAnyWrite) {
  sandbox_->setFaults(
      json::array({{{"endpoint", "atera.customers.list"}, {"mode", "status"}, {"status", 500}}}));
  e2e::RunResult result = run();
  EXPECT_EQ(result.exitStatus, 1);
  auto fatal = e2e::logLines(result.out, "[FTAL]");
  ASSERT_EQ(fatal.size(), 1u) << result.out;
  EXPECT_THAT(fatal[0],
              ::testing::StartsWith("Failed to get customers from atera : request to "
                                    "'customers?page=1&itemsInPage=50' returned status code 500: "));
  for (const char* write : {"atera.customers.create", "atera.customers.update", "atera.contacts.create",
                            "atera.contacts.update", "atera.link.write", "sf.upsert", "teams.post"}) {
    EXPECT_EQ(requests(write), 0) << write;
  }
}

TEST_F(EndToEnd, FailingAgentListingSkipsOnlyThatCustomer) {
  sandbox_->setFaults(json::array({{{"endpoint", "atera.agents.list"},
                                    {"mode", "status"},
                                    {"status", 500},
                                    {"match", "agents/customer/12"}}}));
  e2e::RunResult result = run();
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  auto errors = e2e::logLines(result.out, "[ERRO]");
  ASSERT_EQ(errors.size(), 1u) << result.out;
  EXPECT_THAT(errors[0], HasSubstr("agents/customer/12?page=1&itemsInPage=50"));
  // Only customer 11's three devices count.
  EXPECT_THAT(lastCard(), HasSubstr("Assets au total dans Atera : <b>3</b>"));
  EXPECT_TRUE(find(sandbox_->state()["salesforce"]["assets"], "Device_Guid__c", "guid-former-1").is_null());
}

}  // namespace
