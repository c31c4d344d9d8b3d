// What a sync that writes only what changed asks of the fake services: contacts of client
// accounts in one query, the assets read back in Salesforce's value forms, the sObject
// Collections upsert with its per-record answers and faults, Atera's global agent listing,
// the mutation between runs and the state form two runs are compared by.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "sandbox/data_set.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/server_setup.hpp"
#include "sandbox/time_text.hpp"

namespace sandbox {
namespace {

using nlohmann::json;

constexpr const char* kKey = "test-atera-key";
constexpr const char* kCollection = "/services/data/v51.0/composite/sobjects/Asset_Atera__c/Device_Guid__c";

// Agent times are filled in relative to now: fresh, fresh, stale, never seen.
json dataSet() {
  const auto ago = [](int hours) {
    return rfc3339(Clock::now() - std::chrono::hours(hours), 120, 3);  // +02:00, milliseconds
  };
  return json::parse(R"({
  "atera": {
    "customers": [{"CustomerID": 11, "CustomerName": "Dupont", "BusinessNumber": "001SANDBOX00000001"}],
    "contacts": [{"EndUserID": 101, "CustomerID": 11, "Firstname": "Camille", "Email": "c@dupont.fr"}],
    "links": [{"EndUserID": 101, "SalesforceID": "003SANDBOX00000001"}],
    "agents": [
      {"AgentID": 1, "CustomerID": 11, "DeviceGuid": "guid-1", "MachineName": "PC-1", "Memory": 8192},
      {"AgentID": 2, "CustomerID": 11, "DeviceGuid": "guid-2", "MachineName": "PC-2", "Memory": 8192},
      {"AgentID": 3, "CustomerID": 12, "DeviceGuid": "guid-3", "MachineName": "PC-3", "Memory": 8192},
      {"AgentID": 4, "CustomerID": 12, "DeviceGuid": "guid-4", "MachineName": "PC-4", "Memory": 8192,
       "Modified": "0001-01-01T00:00:00Z"}
    ]
  },
  "salesforce": {
    "accounts": [
      {"Id": "001SANDBOX00000001", "Name": "Dupont", "Phone": "+33 1 00 00 00 01", "Type": "Client"},
      {"Id": "001SANDBOX00000002", "Name": "Lefèvre", "Phone": "+33 1 00 00 00 02", "Type": "Client"},
      {"Id": "001SANDBOX00000003", "Name": "Girard", "Phone": "+33 1 00 00 00 03", "Type": "Prospect"},
      {"Id": "001SANDBOX00000004", "Name": "Bonnet", "Phone": "+33 1 00 00 00 04", "Type": "Client"}
    ],
    "contacts": [
      {"Id": "003SANDBOX00000001", "LastName": "Dupont", "Title": "Gérant", "AccountId": "001SANDBOX00000001"},
      {"Id": "003SANDBOX00000002", "LastName": "Girard", "Title": "Gérant", "AccountId": "001SANDBOX00000003"},
      {"Id": "003SANDBOX00000003", "LastName": "Lefèvre", "Title": "Gérante", "AccountId": "001SANDBOX00000002"},
      {"Id": "003SANDBOX00000004", "LastName": "Martin", "Title": "Comptable", "AccountId": "001SANDBOX00000001"}
    ],
    "assets": [
      {"Id": "a0XSANDBOX00000001", "Device_Guid__c": "guid-1", "Name": "PC-1", "Memory__c": 16384,
       "Derniere_connexion_agent__c": "2024-03-05T15:05:09+01:00", "Account__c": "001SANDBOX00000001"}
    ]
  }
})")
      .patch(json::array({{{"op", "add"}, {"path", "/atera/agents/0/Modified"}, {"value", ago(2)}},
                          {{"op", "add"}, {"path", "/atera/agents/1/Modified"}, {"value", ago(24 * 20)}},
                          {{"op", "add"}, {"path", "/atera/agents/2/Modified"}, {"value", ago(24 * 40)}}}));
}

// One sandbox on its own port.
class Served {
 public:
  explicit Served(const std::string& dataJson = dataSet().dump()) {
    auto data = dataSetFromJson(dataJson);
    if (!data) throw std::runtime_error(data.error());
    SandboxSettings settings;
    settings.ateraKey = kKey;
    settings.salesforce = {"user@example.com", "pw", "tok", "client", "secret"};
    settings.pageSize = 2;
    app_ = std::make_unique<Sandbox>(std::move(*data), settings, console_);
    configureServer(server_, *app_, 16);
    port_ = bindLoopback(server_, 0);
    app_->setPort(port_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
    auto token = client().Post("/services/oauth2/token",
                               "grant_type=client_credentials&client_id=client&client_secret=secret",
                               "application/x-www-form-urlencoded");
    bearer_ = {{"Authorization", "Bearer " + json::parse(token->body)["access_token"].get<std::string>()}};
  }
  ~Served() {
    server_.stop();
    thread_.join();
  }

  httplib::Client client() const { return httplib::Client("127.0.0.1", port_); }
  const httplib::Headers& bearer() const { return bearer_; }
  static httplib::Headers atera() { return {{"X-API-KEY", kKey}}; }

  httplib::Result query(const std::string& soql) const {
    return client().Get("/services/data/v51.0/query?q=" + httplib::detail::encode_query_param(soql), bearer_);
  }
  // Every record of a query, following nextRecordsUrl.
  json allRecords(const std::string& soql) const {
    json records = json::array();
    auto res = query(soql);
    for (int page = 0; page < 10 && res && res->status == 200; ++page) {
      const json body = json::parse(res->body);
      for (const json& r : body["records"]) records.push_back(r);
      if (body["done"].get<bool>()) return records;
      res = client().Get(body["nextRecordsUrl"].get<std::string>(), bearer_);
    }
    ADD_FAILURE() << "the query did not end: " << soql;
    return records;
  }
  // A vector, not a json: a braced list of one record would make a json of that record.
  httplib::Result collection(const std::vector<json>& records, bool allOrNone = false) const {
    return client().Patch(kCollection, bearer_,
                          json{{"allOrNone", allOrNone}, {"records", json(records)}}.dump(),
                          "application/json");
  }
  httplib::Result control(const std::string& path, const json& body) const {
    return client().Post(path, body.dump(), "application/json");
  }
  json state() const { return json::parse(client().Get("/_sandbox/state")->body); }
  std::string comparable() const { return client().Get("/_sandbox/state?form=comparable")->body; }

 private:
  Console console_{true, false};
  std::unique_ptr<Sandbox> app_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  httplib::Headers bearer_;
};

json asset(const std::string& guid, json fields = json::object()) {
  json record = {{"attributes", {{"type", "Asset_Atera__c"}}},
                 {"Device_Guid__c", guid},
                 {"Account__c", "001SANDBOX00000001"}};
  record.update(fields);
  return record;
}

std::vector<std::string> idsOf(const json& records) {
  std::vector<std::string> ids;
  for (const json& r : records) ids.push_back(r["Id"].get<std::string>());
  return ids;
}

TEST(EconomyEndpoints, ContactsOfClientAccountsComeInOneQuery) {
  Served sandbox;
  const json records = sandbox.allRecords(
      "SELECT Id, FirstName, LastName, Title, Email, Phone, MobilePhone, AccountId FROM Contact "
      "WHERE Account.Type = 'Client'");
  EXPECT_EQ(idsOf(records),
            (std::vector<std::string>{"003SANDBOX00000001", "003SANDBOX00000003", "003SANDBOX00000004"}));
  EXPECT_EQ(records[0]["attributes"]["type"], "Contact");
  EXPECT_EQ(idsOf(sandbox.allRecords("select Id from Contact where account.TYPE = 'Prospect'")),
            std::vector<std::string>{"003SANDBOX00000002"});
  for (const char* bad : {"SELECT Id FROM Contact WHERE Account.Colour = 'Client'",
                          "SELECT Id FROM Account WHERE Account.Type = 'Client'",
                          "SELECT Id FROM Contact WHERE Owner.Type = 'Client'"}) {
    auto res = sandbox.query(bad);
    ASSERT_TRUE(res) << bad;
    EXPECT_EQ(res->status, 400) << bad;
    EXPECT_EQ(json::parse(res->body)[0]["errorCode"], "MALFORMED_QUERY") << bad;
  }
}

TEST(EconomyEndpoints, AssetsAreReadBackInSalesforceValueForms) {
  Served sandbox;
  // A write in the forms larkbridge sends: a date-time with its zone, a whole number.
  ASSERT_EQ(sandbox
                .collection({asset("guid-2", {{"Derniere_connexion_agent__c", "2024-03-05T09:00:00.25-05:00"},
                                              {"Memory__c", 8192},
                                              {"Name", "PC-2"}}),
                             asset("guid-3", {{"Name", ""}})})
                ->status,
            200);
  const std::string soql =
      "SELECT Id, Device_Guid__c, Name, Machine_Name__c, App_View_Url__c, Current_Logged_Users__c, "
      "Derniere_connexion_agent__c, Memory__c, OS__c, OS_Type__c, Processor__c, Vendor__c, "
      "Vendor_Brand_Model__c, Vendor_Serial_Number__c, Account__c FROM Asset_Atera__c";
  auto first = sandbox.query(soql);
  ASSERT_EQ(first->status, 200);
  EXPECT_NE(first->body.find(R"("Memory__c":16384.0)"), std::string::npos) << first->body;
  const json records = sandbox.allRecords(soql);  // three assets, two pages
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["Id"], "a0XSANDBOX00000001");
  EXPECT_EQ(records[0]["attributes"],
            json({{"type", "Asset_Atera__c"},
                  {"url", "/services/data/v51.0/sobjects/Asset_Atera__c/a0XSANDBOX00000001"}}));
  EXPECT_EQ(records[0]["Derniere_connexion_agent__c"], "2024-03-05T14:05:09.000+0000");
  EXPECT_EQ(records[1]["Derniere_connexion_agent__c"], "2024-03-05T14:00:00.250+0000");
  EXPECT_TRUE(records[1]["Memory__c"].is_number_float());
  EXPECT_TRUE(records[0]["OS__c"].is_null());  // never set
  EXPECT_TRUE(records[2]["Name"].is_null());   // empty text
  EXPECT_EQ(records[2]["Device_Guid__c"], "guid-3");
  EXPECT_EQ(records[0].size(), 16u);  // attributes and the fifteen fields
}

TEST(EconomyEndpoints, CollectionAnswersEachRecordInOrderAndChecksItAsASingleUpsert) {
  Served sandbox;
  json noType = asset("guid-e");
  noType.erase("attributes");
  json noGuid = asset("");
  const std::vector<json> records = {
      asset("guid-new", {{"Name", "PC-NEW"}}),
      asset("guid-1", {{"Name", "PC-1 renamed"}}),
      noGuid,
      noType,
      asset("guid-b", {{"Memory__c", "16384"}}),
      asset("guid-c", {{"Colour__c", "red"}}),
      asset("guid-d", {{"Account__c", "001SANDBOX00000099"}}),
      asset("guid-f", {{"Derniere_connexion_agent__c", "yesterday"}}),
      asset("guid-twice"),
      asset("guid-twice"),
  };
  auto res = sandbox.collection(records);
  ASSERT_EQ(res->status, 200);
  EXPECT_TRUE(res->has_header("Sforce-Limit-Info"));
  const json answer = json::parse(res->body);
  ASSERT_EQ(answer.size(), records.size());
  EXPECT_EQ(answer[0]["success"], true);
  EXPECT_EQ(answer[0]["created"], true);
  EXPECT_EQ(answer[0]["errors"], json::array());
  EXPECT_EQ(
      answer[1],
      json({{"id", "a0XSANDBOX00000001"}, {"success", true}, {"errors", json::array()}, {"created", false}}));
  static const char* const codes[] = {
      "REQUIRED_FIELD_MISSING",      "INVALID_TYPE",      "JSON_PARSER_ERROR", "INVALID_FIELD",
      "INVALID_CROSS_REFERENCE_KEY", "JSON_PARSER_ERROR", "DUPLICATE_VALUE",   "DUPLICATE_VALUE"};
  for (std::size_t i = 2; i < answer.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answer[i]["success"], false);
    EXPECT_TRUE(answer[i]["id"].is_null());
    ASSERT_EQ(answer[i]["errors"].size(), 1u);
    EXPECT_EQ(answer[i]["errors"][0]["statusCode"], codes[i - 2]);
    EXPECT_TRUE(answer[i]["errors"][0]["message"].is_string());
    EXPECT_TRUE(answer[i]["errors"][0]["fields"].is_array());
  }
  const json s = sandbox.state();
  std::set<std::string> guids;
  for (const json& a : s["salesforce"]["assets"]) guids.insert(a["Device_Guid__c"].get<std::string>());
  EXPECT_EQ(guids, (std::set<std::string>{"guid-1", "guid-new"}));
  EXPECT_EQ(s["salesforce"]["assets"][0]["Name"], "PC-1 renamed");
  EXPECT_EQ(s["changes"]["salesforce.assets.created"], 1);
  EXPECT_EQ(s["changes"]["salesforce.assets.updated"], 1);
  const json stats = json::parse(sandbox.client().Get("/_sandbox/stats")->body);
  EXPECT_EQ(stats["requests"]["sf.collections.upsert"], 1);
  EXPECT_EQ(stats["maxInFlight"]["sf.collections.upsert"], 1);
}

TEST(EconomyEndpoints, CollectionTakes200RecordsAtMostAndAllOrNoneRollsBack) {
  Served sandbox;
  std::vector<json> many;
  for (int i = 0; i < 201; ++i) many.push_back(asset("guid-many-" + std::to_string(i)));
  auto refused = sandbox.collection(many);
  ASSERT_EQ(refused->status, 400);
  EXPECT_EQ(json::parse(refused->body)[0]["errorCode"], "EXCEEDED_ID_LIMIT");
  many.pop_back();
  EXPECT_EQ(json::parse(sandbox.collection(many)->body).size(), 200u);

  auto rolledBack = sandbox.collection({asset("guid-ok"), asset("guid-bad", {{"Memory__c", true}})}, true);
  ASSERT_EQ(rolledBack->status, 200);
  const json answer = json::parse(rolledBack->body);
  EXPECT_EQ(answer[0]["errors"][0]["statusCode"], "ALL_OR_NONE_OPERATION_ROLLED_BACK");
  EXPECT_EQ(answer[1]["errors"][0]["statusCode"], "JSON_PARSER_ERROR");
  EXPECT_EQ(sandbox.state()["salesforce"]["assets"].size(), 201u);  // the loaded one and 200

  for (const char* body : {"[]", R"({"records":{}})", R"({"allOrNone":"no","records":[]})", "{"}) {
    auto res = sandbox.client().Patch(kCollection, sandbox.bearer(), body, "application/json");
    EXPECT_EQ(res->status, 400) << body;
  }
}

TEST(EconomyEndpoints, RecordErrorRuleFailsTheChosenRecordsOnly) {
  Served sandbox;
  ASSERT_EQ(
      sandbox
          .control(
              "/_sandbox/faults",
              json::parse(
                  R"([{"endpoint":"sf.collections.upsert","mode":"record-error","match":"guid-b","count":1},
                                         {"endpoint":"sf.upsert","mode":"record-error","match":"/guid-s","errorCode":"FIELD_CUSTOM_VALIDATION_EXCEPTION","message":"no"}])"))
          ->status,
      200);
  const json first =
      json::parse(sandbox.collection({asset("guid-a"), asset("guid-b"), asset("guid-c")})->body);
  EXPECT_EQ(first[0]["success"], true);
  EXPECT_EQ(first[1]["errors"][0], json({{"statusCode", "UNABLE_TO_LOCK_ROW"},
                                         {"message", "unable to obtain exclusive access to this record"},
                                         {"fields", json::array()}}));
  EXPECT_EQ(first[2]["success"], true);
  EXPECT_EQ(json::parse(sandbox.collection({asset("guid-b")})->body)[0]["success"],
            true);  // the count is used up

  auto single =
      sandbox.client().Patch("/services/data/v51.0/sobjects/Asset_Atera__c/Device_Guid__c/guid-s",
                             sandbox.bearer(), R"({"Account__c":"001SANDBOX00000001"})", "application/json");
  ASSERT_EQ(single->status, 400);
  EXPECT_EQ(json::parse(single->body)[0]["errorCode"], "FIELD_CUSTOM_VALIDATION_EXCEPTION");
  EXPECT_EQ(sandbox.state()["salesforce"]["assets"].size(), 4u);  // guid-1, a, c, b; never s

  auto refused = sandbox.control(
      "/_sandbox/faults", json::parse(R"([{"endpoint":"atera.customers.list","mode":"record-error"}])"));
  EXPECT_EQ(refused->status, 400);
}

TEST(EconomyEndpoints, GlobalAgentListingPagesEveryAgentBehindTheKey) {
  Served sandbox;
  std::vector<std::int64_t> seen;
  for (int page = 1; page <= 2; ++page) {
    auto res = sandbox.client().Get("/api/v3/agents?page=" + std::to_string(page) + "&itemsInPage=3",
                                    Served::atera());
    ASSERT_EQ(res->status, 200);
    const json body = json::parse(res->body);
    EXPECT_EQ(body["totalItemCount"], 4);
    EXPECT_EQ(body["totalPages"], 2);
    for (const json& agent : body["items"]) seen.push_back(agent["AgentID"].get<std::int64_t>());
    if (page == 1) {
      EXPECT_NE(body["nextLink"].get<std::string>().find("/api/v3/agents?page=2&itemsInPage=3"),
                std::string::npos);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(sandbox.client().Get("/api/v3/agents")->status, 401);
  EXPECT_EQ(json::parse(sandbox.client().Get("/_sandbox/stats")->body)["requests"]["atera.agents.listAll"],
            3);
}

TEST(EconomyEndpoints, MutationIsTheSameForTheSameSeedAndCheckInMovesOnlyFreshAgents) {
  const std::string data = dataSet().dump();
  Served one(data), two(data), three(data);
  const json mutation = {{"seed", 7}, {"percent", 50}, {"checkin", false}};
  auto answer = one.control("/_sandbox/mutate", mutation);
  ASSERT_EQ(answer->status, 200);
  EXPECT_EQ(json::parse(answer->body),
            json({{"accounts", 2}, {"contacts", 2}, {"agents", 2}, {"checkedIn", 0}}));
  two.control("/_sandbox/mutate", mutation);
  three.control("/_sandbox/mutate", {{"seed", 8}, {"percent", 50}});
  const auto data3 = [](const Served& s) {
    json state = s.state();
    return json{{"atera", state["atera"]}, {"salesforce", state["salesforce"]}};
  };
  const json before = json::parse(data);
  EXPECT_EQ(data3(one), data3(two));
  EXPECT_NE(data3(one), data3(three));
  // Ids and links stay; only values change.
  const json after = data3(one);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(after["salesforce"]["accounts"][i]["Type"], before["salesforce"]["accounts"][i]["Type"]);
    EXPECT_EQ(after["salesforce"]["contacts"][i]["AccountId"],
              before["salesforce"]["contacts"][i]["AccountId"]);
    EXPECT_EQ(after["atera"]["agents"][i]["DeviceGuid"], before["atera"]["agents"][i]["DeviceGuid"]);
  }

  const auto at = std::chrono::floor<std::chrono::seconds>(Clock::now() - std::chrono::hours(1));
  auto checkin = two.control("/_sandbox/mutate", {{"percent", 0}, {"checkin", true}, {"at", rfc3339(at)}});
  ASSERT_EQ(checkin->status, 200);
  EXPECT_EQ(json::parse(checkin->body)["checkedIn"], 2);
  const json agents = two.state()["atera"]["agents"];
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string modified = agents[i]["Modified"];
    const auto moved = parseDateTime(modified);
    ASSERT_TRUE(moved) << modified;
    EXPECT_LT(moved->when, at) << modified;  // within the ten minutes before the check-in
    EXPECT_GE(moved->when, at - std::chrono::minutes(10)) << modified;
    EXPECT_EQ(moved->offsetMinutes, 120) << modified;  // in the zone and digits it was written with
    EXPECT_EQ(moved->fractionDigits, 3) << modified;
  }
  EXPECT_EQ(agents[2]["Modified"], before["atera"]["agents"][2]["Modified"]);  // stale stays stale
  EXPECT_EQ(agents[3]["Modified"], "0001-01-01T00:00:00Z");

  for (const char* bad :
       {R"({"percent":101})", R"({"seed":-1})", R"({"checkin":"yes"})", R"({"at":"today"})", "[]"}) {
    EXPECT_EQ(one.client().Post("/_sandbox/mutate", bad, "application/json")->status, 400) << bad;
  }
}

TEST(EconomyEndpoints, MutationsAndRequestsRunTogetherWithWholeAnswers) {
  Served sandbox;
  std::thread mutations([&] {
    for (int i = 0; i < 20; ++i)
      sandbox.control("/_sandbox/mutate", {{"seed", i}, {"percent", 100}, {"checkin", true}});
  });
  for (int i = 0; i < 20; ++i) {
    auto agents = sandbox.client().Get("/api/v3/agents", Served::atera());
    ASSERT_EQ(agents->status, 200);
    EXPECT_EQ(json::parse(agents->body)["items"].size(), 4u);
    EXPECT_EQ(sandbox.allRecords("SELECT Id, Name FROM Account").size(), 4u);
    EXPECT_EQ(
        json::parse(sandbox.collection({asset("guid-1", {{"Name", std::to_string(i)}})})->body)[0]["success"],
        true);
  }
  mutations.join();
}

TEST(EconomyEndpoints, ComparableStateIsTheSameAfterTheSameWritesInAnotherOrder) {
  const std::string data = dataSet().dump();
  Served one(data), two(data);
  const auto writeCustomer = [](const Served& s, const std::string& name, const std::string& number) {
    return s.client().Post("/api/v3/customers", Served::atera(),
                           json{{"CustomerName", name}, {"BusinessNumber", number}}.dump(),
                           "application/json");
  };
  const auto writeContact = [](const Served& s, std::int64_t customer, const std::string& email) {
    return s.client().Post("/api/v3/contacts", Served::atera(),
                           json{{"CustomerID", customer}, {"Email", email}}.dump(), "application/json");
  };
  // The same records, created and linked in another order; the assets one by one in one,
  // as a collection in the other.
  ASSERT_EQ(writeCustomer(one, "Lefèvre", "001SANDBOX00000002")->status, 201);  // 12
  ASSERT_EQ(writeCustomer(one, "Bonnet", "001SANDBOX00000004")->status, 201);   // 13
  ASSERT_EQ(writeCustomer(two, "Bonnet", "001SANDBOX00000004")->status, 201);   // 12
  ASSERT_EQ(writeCustomer(two, "Lefèvre", "001SANDBOX00000002")->status, 201);  // 13
  ASSERT_EQ(writeContact(one, 12, "l@lefevre.fr")->status, 201);                // 102
  ASSERT_EQ(writeContact(one, 11, "m@dupont.fr")->status, 201);                 // 103
  ASSERT_EQ(writeContact(two, 11, "m@dupont.fr")->status, 201);                 // 102
  ASSERT_EQ(writeContact(two, 13, "l@lefevre.fr")->status, 201);                // 103
  for (const auto& [s, contact, sfId] :
       {std::tuple{&one, 103, "003SANDBOX00000004"}, std::tuple{&two, 102, "003SANDBOX00000004"}}) {
    ASSERT_EQ(s->client()
                  .Put("/api/v3/customvalues/contactfield/" + std::to_string(contact) + "/SalesforceID",
                       Served::atera(), json{{"Value", sfId}}.dump(), "application/json")
                  ->status,
              200);
  }
  for (const char* guid : {"guid-2", "guid-3"}) {
    ASSERT_EQ(one.client()
                  .Patch(std::string("/services/data/v51.0/sobjects/Asset_Atera__c/Device_Guid__c/") + guid,
                         one.bearer(), R"({"Account__c":"001SANDBOX00000001","Memory__c":8192})",
                         "application/json")
                  ->status,
              201);
  }
  ASSERT_EQ(two.collection({asset("guid-3", {{"Memory__c", 8192.0}}), asset("guid-2", {{"Memory__c", 8192}})})
                ->status,
            200);
  // A rename shows in the customer's contacts in both.
  for (const Served* s : {&one, &two}) {
    ASSERT_EQ(s->client()
                  .Post("/api/v3/customers/11", Served::atera(), R"({"CustomerName":"Dupont SA"})",
                        "application/json")
                  ->status,
              200);
  }

  EXPECT_NE(one.state()["atera"], two.state()["atera"]);  // the numbers differ
  const std::string comparable = one.comparable();
  EXPECT_EQ(comparable, two.comparable());
  const json c = json::parse(comparable);
  EXPECT_EQ(c.size(), 2u);  // atera and salesforce only
  EXPECT_EQ(c["atera"]["contacts"][0]["CustomerName"], "Dupont SA");
  EXPECT_EQ(c["atera"]["contacts"][1]["EndUserID"], "new:003SANDBOX00000004");
  EXPECT_EQ(c["atera"]["contacts"][1]["CustomerName"], "Dupont SA");
  EXPECT_EQ(c["atera"]["contacts"][2]["CustomerID"], "new:001SANDBOX00000002");
  EXPECT_FALSE(c["atera"]["customers"][0].contains("LastModified"));

  // One value apart is a difference.
  ASSERT_EQ(two.collection({asset("guid-3", {{"Name", "PC-3"}})})->status, 200);
  EXPECT_NE(one.comparable(), two.comparable());
}

TEST(SandboxTimeText, ReadsDateTimesInEveryZoneFormAndWritesSalesforcesForm) {
  static const struct {
    const char* text;
    const char* salesforce;  // nullptr: refused
  } cases[] = {
      {"2024-03-05T15:05:09+01:00", "2024-03-05T14:05:09.000+0000"},
      {"2024-03-05T14:05:09.5Z", "2024-03-05T14:05:09.500+0000"},
      {"2024-03-05T14:05:09.123456789-02:30", "2024-03-05T16:35:09.123+0000"},
      {"2024-03-05T14:05:09.000+0000", "2024-03-05T14:05:09.000+0000"},
      {"2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00.000+0000"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000+0000"},
      {"2024-02-30T00:00:00Z", nullptr},
      {"2024-03-05 14:05:09Z", nullptr},
      {"2024-03-05T14:05:09", nullptr},
      {"2024-03-05T14:05:09.Z", nullptr},
      {"2024-03-05T14:05:09+1:00", nullptr},
      {"2024-03-05T24:05:09Z", nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = parseDateTime(c.text);
    ASSERT_EQ(parsed.has_value(), c.salesforce != nullptr) << c.text;
    if (parsed) {
      EXPECT_EQ(salesforceDateTime(parsed->when), c.salesforce) << c.text;
    }
  }
  const auto written = parseDateTime("2024-03-05T15:05:09.120+05:30");
  EXPECT_EQ(written->offsetMinutes, 330);
  EXPECT_EQ(written->fractionDigits, 3);
}

// The delete of LEFTOVERS=clean: each id answered in order, the record out of the state; sent
// again, an id deleted already is ENTITY_IS_DELETED, as Salesforce answers a repeated delete.
TEST(EconomyEndpoints, CollectionDeleteAnswersEachIdAndARepeatIsEntityIsDeleted) {
  Served sandbox;
  const std::string path = "/services/data/v51.0/composite/sobjects?ids=";
  auto res = sandbox.client().Delete(path + "a0XSANDBOX00000001,a0XNOSUCHASSET0001,a0X1&allOrNone=false",
                                     sandbox.bearer());
  ASSERT_EQ(res->status, 200);
  const json answer = json::parse(res->body);
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[0], json({{"id", "a0XSANDBOX00000001"}, {"success", true}, {"errors", json::array()}}));
  EXPECT_EQ(answer[1]["errors"][0]["statusCode"], "INVALID_CROSS_REFERENCE_KEY");
  EXPECT_EQ(answer[2]["errors"][0]["statusCode"], "MALFORMED_ID");
  EXPECT_TRUE(sandbox.allRecords("SELECT Id, Device_Guid__c FROM Asset_Atera__c").empty());

  auto again = sandbox.client().Delete(path + "a0XSANDBOX00000001&allOrNone=false", sandbox.bearer());
  ASSERT_EQ(again->status, 200);
  const json repeated = json::parse(again->body);
  ASSERT_EQ(repeated.size(), 1u);
  EXPECT_EQ(repeated[0]["success"], false);
  EXPECT_EQ(repeated[0]["errors"][0]["statusCode"], "ENTITY_IS_DELETED");
}

}  // namespace
}  // namespace sandbox
