// Runs against the sandbox answering as the services do today: Atera taking only a JWT key
// as "Authorization: Bearer" and answering writes with {"ActionID":..}.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "e2e/harness.hpp"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::chrono::seconds kWatchdog{120};

const std::string kLinked = "001E2E000000000011";  // client, linked to Atera customer 21
const std::string kNewA = "001E2E000000000012";    // new client
const std::string kNewB = "001E2E000000000013";    // new client of the same name as kNewA

// A key as Atera issues them today: a JWT of several hundred characters.
// GCC 12 at -O3 warns falsely that the concatenation reads or writes past a string (GCC bug
// 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
std::string jwtKey(char filler) {
  return "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9." + std::string(300, filler) + "." + std::string(342, 'k') +
         "-_x";
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

json dataSet() {
  json accounts = json::array({
      {{"Id", kLinked}, {"Name", "Linked SA"}, {"Type", "Client"}},
      // Two new accounts of one name: only their numbers tell their customers apart.
      {{"Id", kNewA}, {"Name", "Dupont SARL"}, {"BillingCity", "Lyon"}, {"Type", "Client"}},
      {{"Id", kNewB}, {"Name", "Dupont SARL"}, {"BillingCity", "Nantes"}, {"Type", "Client"}},
  });
  json sfContacts = json::array({
      {{"Id", "003E2E000000000011"},
       {"LastName", "Linked"},
       {"Email", "l@linked.example"},
       {"AccountId", kLinked}},
      {{"Id", "003E2E000000000012"},
       {"LastName", "Anna"},
       {"Email", "anna@dupont-lyon.example"},
       {"AccountId", kNewA}},
      {{"Id", "003E2E000000000013"},
       {"LastName", "Basile"},
       {"Email", "b@dupont-lyon.example"},
       {"AccountId", kNewA}},
      {{"Id", "003E2E000000000014"},
       {"LastName", "Nora"},
       {"Email", "nora@dupont-nantes.example"},
       {"AccountId", kNewB}},
      {{"Id", "003E2E000000000015"}, {"LastName", "Sans-Courriel"}, {"AccountId", kNewB}},
  });
  json customers =
      json::array({{{"CustomerID", 21}, {"CustomerName", "Linked"}, {"BusinessNumber", kLinked}}});
  return {{"atera", {{"customers", customers}, {"contacts", json::array()}}},
          {"salesforce", {{"accounts", accounts}, {"contacts", sfContacts}}}};
}

class ServicesToday : public ::testing::Test {
 protected:
  void SetUp() override {
    secrets_.ateraKey = jwtKey('p');
    sandbox_ =
        std::make_unique<e2e::Sandbox>(std::vector<std::string>{"--data", e2e::writeDataSet(data_, dataSet()),
                                                                "--quiet", "--atera-auth", "bearer"},
                                       secrets_);
  }
  void TearDown() override { sandbox_.reset(); }

  e2e::RunResult run(const std::map<std::string, std::string>& changes = {}) {
    auto env = sandbox_->environment();
    for (const auto& [k, v] : changes) env[k] = v;
    e2e::RunResult result = e2e::runLarkbridgeWithin(env, kWatchdog);
    EXPECT_FALSE(result.timedOut);
    return result;
  }

  // Neither the key nor any long part of it in the output.
  static void expectKeyNowhere(const e2e::RunResult& result, const std::string& key) {
    const std::string output = result.out + result.err;
    std::size_t start = 0;
    while (start <= key.size()) {
      const std::size_t dot = std::min(key.find('.', start), key.size());
      const std::string part = key.substr(start, dot - start);
      if (part.size() >= 8) {
        EXPECT_EQ(output.find(part), std::string::npos) << part.substr(0, 12) << "...";
      }
      start = dot + 1;
    }
  }

  std::int64_t requests(const std::string& kind) {
    return sandbox_->stats()["requests"][kind].get<std::int64_t>();
  }

  e2e::WorkDir data_;
  e2e::Secrets secrets_;
  std::unique_ptr<e2e::Sandbox> sandbox_;
};

TEST_F(ServicesToday, AJWTKeyCreatesEachNewCustomerWithItsContactsUnderItsNumber) {
  e2e::RunResult first = run();
  ASSERT_EQ(first.exitStatus, 0) << first.out << first.err;
  EXPECT_THAT(e2e::leakedSecrets(first.out + first.err, secrets_, sandbox_->state()), IsEmpty());
  expectKeyNowhere(first, secrets_.ateraKey);
  // The contact without an address is named, counted as an error and never sent.
  EXPECT_THAT(
      e2e::logLines(first.out, "[ERRO]"),
      ::testing::ElementsAre("Failed to write contact for Salesforce contact 003E2E000000000015: no e-mail "
                             "address, which Atera requires to create a contact"));

  const json state = sandbox_->state();
  const json& customers = state["atera"]["customers"];
  ASSERT_EQ(customers.size(), 3u);
  std::map<std::string, std::int64_t> customerOf;  // account id -> Atera number
  for (const json& customer : customers) customerOf[customer["BusinessNumber"]] = customer["CustomerID"];
  ASSERT_EQ(customerOf.size(), 3u);
  EXPECT_NE(customerOf[kNewA], customerOf[kNewB]);

  // Every contact is in Atera under its own account's customer, linked to its Salesforce id.
  const std::map<std::string, std::string> accountOf = {{"003E2E000000000011", kLinked},
                                                        {"003E2E000000000012", kNewA},
                                                        {"003E2E000000000013", kNewA},
                                                        {"003E2E000000000014", kNewB}};
  const json& contacts = state["atera"]["contacts"];
  ASSERT_EQ(contacts.size(), accountOf.size());
  for (const json& link : state["atera"]["links"]) {
    const std::string sfId = link["SalesforceID"];
    ASSERT_TRUE(accountOf.contains(sfId)) << sfId;
    for (const json& contact : contacts) {
      if (contact["EndUserID"] == link["EndUserID"]) {
        EXPECT_EQ(contact["CustomerID"], customerOf[accountOf.at(sfId)]) << sfId;
      }
    }
  }
  EXPECT_EQ(state["atera"]["links"].size(), accountOf.size());

  const std::string card = state["teams"]["messages"].back()["text"];
  EXPECT_THAT(card, HasSubstr("Customers en succès dans Atera : <b>3</b>"));
  EXPECT_THAT(card, HasSubstr("Contacts au total dans Salesforce : <b>5</b>"));
  EXPECT_THAT(card, HasSubstr("Contacts en succès dans Atera : <b>4</b>"));
  EXPECT_THAT(card, HasSubstr("Contacts en erreur dans Atera : <b>1</b>"));

  // The second run finds everything linked: updates only.
  const std::int64_t created = requests("atera.customers.create") + requests("atera.contacts.create");
  e2e::RunResult second = run();
  ASSERT_EQ(second.exitStatus, 0) << second.out;
  EXPECT_EQ(requests("atera.customers.create") + requests("atera.contacts.create"), created);
  EXPECT_EQ(sandbox_->state()["atera"]["contacts"].size(), accountOf.size());
}

TEST_F(ServicesToday, ARefusedKeyEndsTheRunSayingSoWithoutShowingIt) {
  const std::string otherKey = jwtKey('q');
  static const struct {
    const char* name;
    bool rightKey;
    const char* auth;
  } cases[] = {{"an expired key", false, "auto"}, {"the right key in X-API-KEY", true, "x-api-key"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = c.rightKey ? secrets_.ateraKey : otherKey;
    e2e::RunResult result = run({{"ATERA_TOKEN", key}, {"ATERA_AUTH", c.auth}});
    EXPECT_EQ(result.exitStatus, 1) << result.out;
    EXPECT_THAT(
        e2e::logLines(result.out, "[FTAL]"),
        ::testing::ElementsAre("Failed to get customers from atera : request to "
                               "'customers?page=1&itemsInPage=50' returned status code 401: Atera refused "
                               "the API key (expired, revoked, or lacking the rights for customers, "
                               "contacts, custom values or agents)"));
    expectKeyNowhere(result, key);
  }
}

TEST_F(ServicesToday, AnExpiredSalesforceSessionIsRenewedOnceAndTheUsageReported) {
  // Salesforce ends the session when the first contact query arrives.
  sandbox_->setFaults(json::array(
      {{{"endpoint", "sf.query"}, {"mode", "expire-session"}, {"match", "FROM+Contact"}, {"count", 1}}}));
  e2e::RunResult result =
      run({{"TEAMS_URL", sandbox_->url() + "/workflows/today/triggers/manual/paths/invoke?sig=s"},
           {"TEAMS_WEBHOOK_FORMAT", "auto"}});
  ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_THAT(e2e::leakedSecrets(result.out + result.err, secrets_, sandbox_->state()), IsEmpty());
  EXPECT_EQ(requests("sf.login"), 2);
  EXPECT_THAT(result.err, HasSubstr("[quartzline] session expired or invalid, logging in again"));
  // Nothing lost: only the contact without an address is an error.
  EXPECT_EQ(e2e::logLines(result.out, "[ERRO]").size(), 1u) << result.out;

  // Every accepted REST request counts; the one refused for its ended session does not. The
  // last usage is logged once, before the end.
  const std::int64_t calls = requests("sf.query") + requests("sf.query.next") + requests("sf.upsert") - 1;
  const std::string usage = std::to_string(calls) + "/15000";
  const auto info = e2e::logLines(result.out, "[INFO]");
  ASSERT_GE(info.size(), 2u);
  EXPECT_EQ(info[info.size() - 2], "Salesforce API usage " + usage);
  EXPECT_THAT(info.back(), ::testing::StartsWith("Ended in "));
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), static_cast<long>(info.size() + 1))
      << result.out;

  // The Workflows card (auto for the sandbox's host) shows it as its last fact.
  const json message = sandbox_->state()["teams"]["messages"].back();
  ASSERT_EQ(message["kind"], "workflows");
  const json& facts = message["payload"]["attachments"][0]["content"]["body"].back()["facts"];
  EXPECT_EQ(facts, json::array({{{"title", "Utilisation de l'API Salesforce"}, {"value", usage}}}));
}

TEST_F(ServicesToday, ASessionEndedAgainAfterItsRenewalIsAnErrorWithoutAnotherLogin) {
  sandbox_->setFaults(
      json::array({{{"endpoint", "sf.query"}, {"mode", "expire-session"}, {"match", "FROM+Contact"}}}));
  e2e::RunResult result = run();
  ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_EQ(requests("sf.login"), 2);
  const auto errors = e2e::logLines(result.out, "[ERRO]");
  ASSERT_FALSE(errors.empty());
  EXPECT_THAT(errors.front(), HasSubstr("Error Code: INVALID_SESSION_ID")) << result.out;
}

}  // namespace
