#include "quartzline/sobject.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quartzline/force.hpp"
#include "quartzline/salesforce_fixture.hpp"

namespace quartzline {
namespace {

using SObjectUpsertTest = testing::SalesforceTest;

SObject decoded(const char* json) { return SObject(mappingFromJSON(nlohmann::ordered_json::parse(json))); }

// An asset record ready for an upsert, with its external identifier.
SObject asset(const Client& client, std::string guid) {
  SObject record = client.SObject("Asset_Atera__c");
  record.Set("ExternalIDField", std::string("Device_Guid__c"));
  record.Set("Device_Guid__c", std::move(guid));
  record.Set("Name", std::string("PC-1"));
  return record;
}

TEST(SObjectFields, StringFieldGivesTextOnly) {
  SObject record =
      decoded(R"({"Text":"t","Number":1.5,"True":true,"Null":null,"List":["x"],"Map":{"a":"b"}})");
  record.Set("Integer", std::int64_t{7});
  static const struct {
    std::string key, expected;
  } cases[] = {{"Text", "t"}, {"Number", ""}, {"True", ""},    {"Null", ""},
               {"List", ""},  {"Map", ""},    {"Integer", ""}, {"Absent", ""}};
  for (const auto& c : cases) EXPECT_EQ(record.StringField(c.key), c.expected) << c.key;
  EXPECT_EQ(record.InterfaceField("Absent"), nullptr);
  EXPECT_EQ(std::get<std::int64_t>(*record.InterfaceField("Integer")), 7);
}

TEST(SObjectFields, TypeComesFromAttributesOfEitherKind) {
  static const struct {
    const char* json;
    std::string type, url;
    bool hasAttributes;
  } cases[] = {
      {R"({"attributes":{"type":"Account","url":"/a/1"}})", "Account", "/a/1", true},
      {R"({"attributes":{"type":5,"url":null}})", "", "", true},
      {R"({"attributes":{}})", "", "", true},
      {R"({"attributes":"Account"})", "", "", false},
      {R"({"attributes":null})", "", "", false},
      {R"({})", "", "", false},
  };
  for (const auto& c : cases) {
    const SObject record = decoded(c.json);
    EXPECT_EQ(record.Type(), c.type) << c.json;
    const auto attributes = record.AttributesField();
    EXPECT_EQ(attributes.has_value(), c.hasAttributes) << c.json;
    if (attributes) {
      EXPECT_EQ(attributes->URL, c.url) << c.json;
    }
  }
}

TEST(SObjectFields, SetTypeKeepsTheUrlOfOurOwnAttributesOnly) {
  SObject own;
  own.Set("attributes", SObjectAttributes{.Type = "Old", .URL = "/kept"});
  own.setType("Asset_Atera__c");
  EXPECT_EQ(std::get<SObjectAttributes>(*own.InterfaceField("attributes")),
            (SObjectAttributes{.Type = "Asset_Atera__c", .URL = "/kept"}));

  SObject fromAnswer =
      decoded(R"({"attributes":{"type":"Account","url":"/services/data/v51.0/sobjects/Account/1"}})");
  fromAnswer.setType("Contact");
  EXPECT_EQ(std::get<SObjectAttributes>(*fromAnswer.InterfaceField("attributes")),
            (SObjectAttributes{.Type = "Contact", .URL = ""}));
}

TEST(SObjectFields, ReservedMembersAndTheSession) {
  auto client = NewClient("https://login.example.com", "id", "51.0");
  SObject record = client->SObject("Asset_Atera__c");
  EXPECT_EQ(record.client(), client.get());
  EXPECT_EQ(record.Type(), "Asset_Atera__c");
  EXPECT_EQ(record.AttributesField()->URL, "");
  EXPECT_TRUE(client->SObject().members().size() == 1 && client->SObject().Type().empty());

  record.setID("a0X1");
  record.Set("ExternalIDField", std::string("Device_Guid__c"));
  record.Set("Device_Guid__c", std::string("guid-1"));
  EXPECT_EQ(record.ID(), "a0X1");
  EXPECT_EQ(record.ExternalIDFieldName(), "Device_Guid__c");
  EXPECT_EQ(record.ExternalID(), "guid-1");

  record.Set("__client__", std::string("not a session"));
  EXPECT_EQ(record.client(), nullptr);
}

TEST(SObjectFields, MakeCopyLeavesOutReservedExternalAndBlacklistedMembersAndSharesValues) {
  auto client = NewClient("https://login.example.com", "id", "51.0");
  SObject record = decoded(R"({"Nested":{"a":1},"Name":"n","Id":"001","attributes":{"type":"X"}})");
  record.setClient(client.get());
  record.Set("ExternalIDField", std::string("Device_Guid__c"));
  record.Set("Device_Guid__c", std::string("g"));
  for (const auto name : BlacklistedUpdateFields) record.Set(std::string(name), std::string("x"));

  const Mapping copy = record.makeCopy();
  std::vector<std::string> names;
  for (const auto& [name, value] : copy) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Nested"}));
  EXPECT_EQ(std::get<MappingRef>(copy.at("Nested")), std::get<MappingRef>(*record.InterfaceField("Nested")));
}

// Only the ordinary members go, sorted by bytes, written by the common JSON rules.
TEST_F(SObjectUpsertTest, SendsOrdinaryMembersSortedToTheEscapedExternalId) {
  auto client = loggedInClient();
  fake.reply("PATCH", ".*", 204, "");
  SObject record = asset(*client, "a/b?c d");
  record.setID("a0X-old");
  record.Set("CreatedDate", std::string("2023-05-22T09:39:12Z"));
  record.Set("LastModifiedById", std::string("005"));
  record.Set("b_lower", std::string("<&>"));
  record.Set("Memory__c", std::int64_t{16384});
  record.Set("Ratio", 0.5);
  record.Set("Flag", true);
  record.Set("Nothing", std::monostate{});
  record.Set("Tags", List{std::string("t"), std::int64_t{2}});
  record.Set("Nested", MappingRef(std::make_shared<const Mapping>(Mapping{
                           {"b", std::string("x")}, {"a", 1.0}, {"c", SObjectAttributes{"T", "/u"}}})));

  ASSERT_EQ(record.Upsert(), &record);
  EXPECT_EQ(record.ID(), "a0X-old");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].target, "/services/data/v51.0/sobjects/Asset_Atera__c/Device_Guid__c/a%2Fb%3Fc%20d");
  EXPECT_EQ(
      requests[0].body,
      R"({"Flag":true,"Memory__c":16384,"Name":"PC-1","Nested":{"a":1,"b":"x","c":{"type":"T","url":"/u"}},)"
      R"("Nothing":null,"Ratio":0.5,"Tags":["t",2],"b_lower":"\u003c\u0026\u003e"})");
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + testing::kSessionID);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(diag.lines().empty());
}

TEST_F(SObjectUpsertTest, EveryAnswerOutcomeWithItsLines) {
  static const struct {
    int status;
    std::string body;
    bool succeeds;
    std::string id;
    std::vector<std::string> lines;
  } cases[] = {
      {204, "", true, "old", {}},
      {201, R"({"id":"a0X000000001","success":true,"errors":[]})", true, "a0X000000001", {}},
      {200, R"({"ID":"a0X2","Success":true})", true, "a0X2", {}},
      {200,
       R"({"id":"a0X000000001","success":false})",
       false,
       "old",
       {"[quartzline] unsuccessful", "[quartzline] failed to parse response, request was unsuccessful"}},
      {200,
       R"({"id":"","success":true})",
       false,
       "old",
       {"[quartzline] unsuccessful", "[quartzline] failed to parse response, request was unsuccessful"}},
      {200,
       R"({"success":true})",
       false,
       "old",
       {"[quartzline] unsuccessful", "[quartzline] failed to parse response, request was unsuccessful"}},
      {400,
       R"([{"message":"bad value","errorCode":"INVALID_FIELD"}])",
       false,
       "old",
       {"[quartzline] request failed, 400",
        R"([quartzline] Failed resp.body:  [{"message":"bad value","errorCode":"INVALID_FIELD"}])",
        "[quartzline] failed to process http request, [quartzline] Error. http code: 400 Error Message:  bad "
        "value "
        "Error Code: INVALID_FIELD"}},
      {500,
       "",
       false,
       "old",
       {"[quartzline] request failed, 500",
        "[quartzline] Failed resp.body:  ", "[quartzline] failed to process http request, "}},
  };
  auto client = loggedInClient();
  for (const auto& c : cases) {
    diag.clear();
    fake.reply("PATCH", ".*", c.status, c.body);
    SObject record = asset(*client, "guid-1");
    record.setID("old");
    SObject* result = record.Upsert();
    EXPECT_EQ(result, c.succeeds ? &record : nullptr) << c.status << " " << c.body;
    EXPECT_EQ(record.ID(), c.id) << c.status << " " << c.body;
    EXPECT_EQ(diag.lines(), c.lines) << c.status << " " << c.body;
  }
}

// The decoder's own text, whatever it says, is written twice: once when reading, once
// when giving up.
TEST_F(SObjectUpsertTest, AnswerThatIsNotJsonWritesBothLines) {
  auto client = loggedInClient();
  for (const std::string body : {"not json", "[1,2]", R"({"success":"yes"})"}) {
    diag.clear();
    fake.reply("PATCH", ".*", 200, body);
    SObject record = asset(*client, "guid-1");
    EXPECT_EQ(record.Upsert(), nullptr) << body;
    EXPECT_EQ(record.ID(), "") << body;
    const auto lines = diag.lines();
    ASSERT_EQ(lines.size(), 2u) << body;
    const std::string first = "[quartzline] failed to process response data, ";
    ASSERT_TRUE(lines[0].starts_with(first)) << lines[0];
    EXPECT_GT(lines[0].size(), first.size()) << body;
    EXPECT_EQ(lines[1], "[quartzline] failed to parse response, " + lines[0].substr(first.size())) << body;
  }
}

TEST_F(SObjectUpsertTest, MissingRequiredFieldsSendNothing) {
  auto client = loggedInClient();
  fake.reply("PATCH", ".*", 204, "");
  auto without = [&](auto change) {
    SObject record = asset(*client, "guid-1");
    change(record);
    return record;
  };
  const struct {
    std::string name;
    SObject record;
  } cases[] = {
      {"no type", without([](SObject& r) { r.Set("attributes", std::monostate{}); })},
      {"type from a mapping without text",
       without([](SObject& r) { r = decoded(R"({"attributes":{"type":1}})"); })},
      {"no session", without([](SObject& r) { r.Set("__client__", static_cast<const Client*>(nullptr)); })},
      {"no ExternalIDField", without([](SObject& r) { r.Set("ExternalIDField", std::string()); })},
      {"external id empty", without([](SObject& r) { r.Set("Device_Guid__c", std::string()); })},
      {"external id absent", without([](SObject& r) { r.Set("ExternalIDField", std::string("Other__c")); })},
      {"external id not text", without([](SObject& r) { r.Set("Device_Guid__c", 12.0); })},
  };
  for (const auto& c : cases) {
    diag.clear();
    SObject record = c.record;
    EXPECT_EQ(record.Upsert(), nullptr) << c.name;
    EXPECT_EQ(diag.lines(), std::vector<std::string>{"[quartzline] required fields are missing"}) << c.name;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SObjectUpsertTest, ValueWithoutJsonFormSendsNothing) {
  auto client = loggedInClient();
  for (const double bad :
       {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    diag.clear();
    SObject record = asset(*client, "guid-1");
    record.Set("Ratio", List{bad});
    EXPECT_EQ(record.Upsert(), nullptr);
    const auto lines = diag.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[quartzline] failed to convert sobject to json, ")) << lines[0];
  }
  EXPECT_TRUE(fake.requests().empty());
}

// Five upserts at once on one session: the fake holds every answer until all five are in,
// so they really are in flight together.
TEST_F(SObjectUpsertTest, FiveConcurrentUpsertsOnOneSession) {
  constexpr int kWorkers = 5;
  std::mutex mutex;
  std::condition_variable allArrived;
  int arrived = 0;
  fake.on("PATCH", ".*", [&](const httplib::Request& request, httplib::Response& response) {
    {
      std::unique_lock lock(mutex);
      ++arrived;
      allArrived.notify_all();
      // Only a guard against a hang when requests do not overlap; the count is checked below.
      allArrived.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= kWorkers; });
    }
    const std::string guid = request.path.substr(request.path.rfind('/') + 1);
    response.status = 201;
    response.set_content(fmt::format(R"({{"id":"id-{}","success":true}})", guid), "application/json");
  });
  auto client = loggedInClient();

  std::vector<SObject> records;
  for (int i = 0; i < kWorkers; ++i) records.push_back(asset(*client, fmt::format("guid-{}", i)));
  std::vector<SObject*> results(kWorkers);
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < kWorkers; ++i) workers.emplace_back([&, i] { results[i] = records[i].Upsert(); });
  }
  // Taking the lock orders the handlers' last use of the lock and the condition variable
  // before their destruction at the end of this test (the answers alone order it too, but
  // through sockets, which ThreadSanitizer cannot see).
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(arrived, kWorkers);
  }

  EXPECT_EQ(fake.maxInFlight(), kWorkers);
  std::set<std::string> targets;
  for (const auto& request : fake.requests()) targets.insert(request.target);
  std::set<std::string> expectedTargets;
  for (int i = 0; i < kWorkers; ++i) {
    EXPECT_EQ(results[i], &records[i]) << i;
    EXPECT_EQ(records[i].ID(), fmt::format("id-guid-{}", i)) << i;
    expectedTargets.insert(
        fmt::format("/services/data/v51.0/sobjects/Asset_Atera__c/Device_Guid__c/guid-{}", i));
  }
  EXPECT_EQ(targets, expectedTargets);
  EXPECT_TRUE(diag.lines().empty());
}

// Records upserted together: each gets its own outcome, the sendable ones of a session are in
// flight at once, and each goes through its own session.
TEST_F(SObjectUpsertTest, UpsertAllGivesEachRecordItsOwnOutcome) {
  std::mutex mutex;
  std::condition_variable allArrived;
  int arrived = 0;  // on the first session, which has three records to send
  fake.on("PATCH", ".*", [&](const httplib::Request& request, httplib::Response& response) {
    if (request.path.starts_with("/services/data/v51.0/")) {
      std::unique_lock lock(mutex);
      ++arrived;
      allArrived.notify_all();
      allArrived.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= 3; });
    }
    const std::string guid = request.path.substr(request.path.rfind('/') + 1);
    if (guid == "bad") {
      response.status = 400;
      response.set_content(R"([{"message":"bad value","errorCode":"INVALID_FIELD"}])", "application/json");
    } else if (guid == "ok-1") {
      response.status = 201;
      response.set_content(R"({"id":"id-ok-1","success":true})", "application/json");
    } else {
      response.status = 204;
    }
  });
  auto first = loggedInClient("51.0");
  auto second = loggedInClient("52.0");
  std::vector<SObject> records = {asset(*first, "ok-1"), asset(*first, ""), asset(*first, "bad"),
                                  asset(*second, "other"), asset(*first, "ok-2")};

  const std::vector<SObject*> results = UpsertAll(records);

  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(arrived, 3);
  }
  EXPECT_EQ(results, (std::vector<SObject*>{&records[0], nullptr, nullptr, &records[3], &records[4]}));
  EXPECT_EQ(records[0].ID(), "id-ok-1");
  EXPECT_EQ(records[4].ID(), "");
  std::set<std::string> targets;
  for (const auto& request : fake.requests()) targets.insert(request.target);
  const std::string path = "/sobjects/Asset_Atera__c/Device_Guid__c/";
  EXPECT_EQ(targets, (std::set<std::string>{
                         "/services/data/v51.0" + path + "ok-1", "/services/data/v51.0" + path + "bad",
                         "/services/data/v51.0" + path + "ok-2", "/services/data/v52.0" + path + "other"}));
  EXPECT_EQ(fake.maxInFlight(), 3);
  const auto lines = diag.lines();
  EXPECT_EQ(std::ranges::count(lines, "[quartzline] required fields are missing"), 1);
  EXPECT_EQ(std::ranges::count(lines, "[quartzline] request failed, 400"), 1);
  EXPECT_TRUE(UpsertAll({}).empty());
}

}  // namespace
}  // namespace quartzline
