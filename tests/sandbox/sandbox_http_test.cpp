// The sandbox's services driven over HTTP in-process, on a small data set of known records.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "sandbox/data_set.hpp"
#include "sandbox/demo_data.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/server_setup.hpp"

namespace sandbox {
namespace {

using nlohmann::json;

// The same key goes into the sandbox's settings and into the X-API-KEY header that atera() and
// RawConnection send, so changing it here changes both sides together.
constexpr const char* kKey = "test-atera-key";

// The tests below count on these exact records. The highest customer number is 13 and the highest
// contact number 101, so the first ones created get 14 and 102. One customer has an empty
// BusinessNumber, one account of four is not a client, and the last contact's AccountId reads
// o'brien\x once JSON has undone its escape. Adding or removing a record changes totals, page
// counts and array positions that are checked further down.
constexpr const char* kData = R"({
  "atera": {
    "customers": [
      {"CustomerID": 11, "CustomerName": "Boulangerie Dupont", "BusinessNumber": "001SANDBOX00000001"},
      {"CustomerID": 12, "CustomerName": "Cabinet Lefèvre", "BusinessNumber": "001SANDBOX00000002"},
      {"CustomerID": 13, "CustomerName": "Mairie", "BusinessNumber": ""}
    ],
    "contacts": [{"EndUserID": 101, "CustomerID": 11, "Firstname": "Camille", "Email": "c@dupont.fr"}],
    "links": [{"EndUserID": 101, "SalesforceID": "003SANDBOX00000001"}],
    "agents": [
      {"AgentID": 1, "CustomerID": 11, "DeviceGuid": "guid-1", "MachineName": "PC-1"},
      {"AgentID": 2, "CustomerID": 11, "DeviceGuid": "guid-2", "MachineName": "PC-2"}
    ]
  },
  "salesforce": {
    "accounts": [
      {"Id": "001SANDBOX00000001", "Name": "Boulangerie Dupont", "BillingCity": "Paris", "Website": "", "Type": "Client"},
      {"Id": "001SANDBOX00000002", "Name": "Cabinet Lefèvre", "BillingCity": "Lyon", "Type": "Client"},
      {"Id": "001SANDBOX00000003", "Name": "Garage Girard", "BillingCity": "Nantes", "Type": "Client"},
      {"Id": "001SANDBOX00000004", "Name": "Imprimerie Bonnet", "Type": "Prospect"}
    ],
    "contacts": [
      {"Id": "003SANDBOX00000001", "LastName": "Dupont", "AccountId": "001SANDBOX00000001"},
      {"Id": "003SANDBOX00000002", "LastName": "Martin", "AccountId": "001SANDBOX00000001"},
      {"Id": "003SANDBOX00000003", "LastName": "Lefèvre", "AccountId": "001SANDBOX00000002"},
      {"Id": "003SANDBOX00000004", "LastName": "Quote", "AccountId": "o'brien\\x"}
    ]
  }
})";

// The condition leaves out the one Prospect, so three of the four accounts match. BillingState is
// asked for although no record of the data set has it, which lets a test see how a missing field
// is answered.
const char* const kClientsQuery =
    "SELECT Name, Id, BillingStreet, BillingCity, BillingState, BillingCountry, Phone, Website, "
    "BillingPostalCode, "
    "Type FROM Account WHERE Type = 'Client'";

// Each test gets its own data set, server and port, because gtest builds a new fixture for each
// one. Records, sessions, fault rules and counters therefore start afresh, and the tests can run
// in any order.
class SandboxHttp : public ::testing::Test {
 protected:
  // The order of these steps matters. The port is known only once the socket is bound, and the
  // sandbox must learn it before it serves, since its login answer contains its own address. The
  // listening thread starts last, and the constructor waits until the server runs, so that neither
  // a request nor the destructor's stop() comes ahead of it.
  SandboxHttp() : console_(true, false) {
    auto data = dataSetFromJson(kData);
    // A gtest ASSERT returns from the function it is in and cannot be used in a constructor, so
    // broken test data is reported by throwing.
    if (!data) throw std::runtime_error(data.error());
    SandboxSettings settings;
    settings.ateraKey = kKey;
    // The order is user name, password, security token, client id and client secret. The SOAP
    // login test sends the password and token joined as "pwtok", while accessToken() sends the
    // last two.
    settings.salesforce = {"user@example.com", "pw", "tok", "client", "secret"};
    // Small enough that the three client accounts need two pages, one of 2 records and one of 1,
    // so the tests go through the next-page address.
    settings.pageSize = 2;
    app_ = std::make_unique<Sandbox>(std::move(*data), settings, console_);
    configureServer(server_, *app_, 16);
    // Port 0 lets the system pick a free one, so test programs running side by side do not
    // collide. The port returned is the one the clients use.
    port_ = bindLoopback(server_, 0);
    app_->setPort(port_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // stop() makes listen_after_bind() return, and only then can join() finish. Without the join,
  // destroying a thread that is still joinable would end the whole program.
  ~SandboxHttp() override {
    server_.stop();
    thread_.join();
  }

  // Every call makes a new client, so requests share no connection and no headers. Tests about a
  // connection that is kept open use RawConnection instead.
  httplib::Client client() const { return httplib::Client("127.0.0.1", port_); }
  httplib::Headers atera() const { return {{"X-API-KEY", kKey}}; }

  // Logs in with the client credentials and gives the token. It returns a value, so it can only
  // use EXPECT: with no answer the failure is recorded, the token is empty, and the test goes on.
  std::string accessToken() {
    auto res = client().Post("/services/oauth2/token",
                             "grant_type=client_credentials&client_id=client&client_secret=secret",
                             "application/x-www-form-urlencoded");
    EXPECT_TRUE(res && res->status == 200);
    return res ? json::parse(res->body).value("access_token", "") : "";
  }
  // Each call is a new login and opens another session. A test that must stay in one session keeps
  // the returned headers rather than calling this again.
  httplib::Headers bearer() { return {{"Authorization", "Bearer " + accessToken()}}; }

  json state() { return json::parse(client().Get("/_sandbox/state")->body); }
  // The posted list replaces the rules set before, so an empty array removes them all. The ASSERT
  // ends only this function on failure; the calling test runs on, marked as failed.
  void setFaults(const json& rules) {
    ASSERT_EQ(client().Post("/_sandbox/faults", rules.dump(), "application/json")->status, 200);
  }

  // Members are destroyed in reverse order, so the server goes before the sandbox it was
  // configured with, and the sandbox before its console. Keep this order when adding members.
  Console console_;
  std::unique_ptr<Sandbox> app_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(SandboxHttp, AteraPagesListEveryCustomerOnceAndNeedTheKey) {
  // A multiset keeps repeats, so a customer listed on two pages would make the final comparison
  // fail, where a plain set would hide it.
  std::multiset<std::int64_t> seen;
  // Three customers at two a page make two pages. The third request goes past the end on purpose:
  // it must still answer 200 with the true totals, and adds no customer.
  for (int page = 1; page <= 3; ++page) {
    auto res = client().Get("/api/v3/customers?page=" + std::to_string(page) + "&itemsInPage=2", atera());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const json body = json::parse(res->body);
    EXPECT_EQ(body["totalItemCount"], 3);
    EXPECT_EQ(body["totalPages"], 2);
    EXPECT_EQ(body["page"], page);
    for (const json& item : body["items"]) seen.insert(item["CustomerID"].get<std::int64_t>());
  }
  EXPECT_EQ(seen, (std::multiset<std::int64_t>{11, 12, 13}));
  // A missing key and a wrong key get the same refusal.
  EXPECT_EQ(client().Get("/api/v3/customers")->status, 401);
  EXPECT_EQ(client().Get("/api/v3/customers", httplib::Headers{{"X-API-KEY", "wrong"}})->status, 401);
}

TEST_F(SandboxHttp, CustomersAreCreatedAndUpdatedInPlace) {
  // The published answers: 201 then 200, each {"ActionID":"<CustomerID>"}.
  auto created =
      client().Post("/api/v3/customers", atera(),
                    R"({"CustomerID":0,"CustomerName":"Garage Girard","CreatedOn":"0001-01-01T00:00:00Z",
                                   "BusinessNumber":"001SANDBOX00000003","Logo":"ignored"})",
                    "application/json");
  ASSERT_EQ(created->status, 201);
  // The request sends CustomerID 0, and the sandbox gives the next number after 13. The ActionID
  // is text, not a number.
  EXPECT_EQ(json::parse(created->body), json({{"ActionID", "14"}}));

  // The field name is in lower case and must still be matched to CustomerName. BusinessNumber is
  // left out and must keep its value, as the state read below shows.
  auto updated = client().Post("/api/v3/customers/14", atera(),
                               R"({"CustomerID":14,"customername":"Garage Girard SA"})", "application/json");
  ASSERT_EQ(updated->status, 200);
  EXPECT_EQ(json::parse(updated->body), json({{"ActionID", "14"}}));

  auto unknown = client().Post("/api/v3/customers/99", atera(), "{}", "application/json");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(json::parse(unknown->body)["status"], 404);
  // CustomerName alone is enough to create a customer, as other tests do, so it is the date that
  // is refused: it lacks the closing Z of the one accepted above.
  EXPECT_EQ(client()
                .Post("/api/v3/customers", atera(),
                      R"({"CustomerName":"x","CreatedOn":"2024-01-01T10:00:00"})", "application/json")
                ->status,
            400);

  const json s = state();
  // Three customers from the data set and one created: the two refused requests added nothing. The
  // new one comes last, hence index 3.
  ASSERT_EQ(s["atera"]["customers"].size(), 4u);
  const json& girard = s["atera"]["customers"][3];
  EXPECT_EQ(girard["CustomerID"], 14);
  EXPECT_EQ(girard["CustomerName"], "Garage Girard SA");
  EXPECT_EQ(girard["BusinessNumber"], "001SANDBOX00000003");
  EXPECT_EQ(girard["Logo"], "");  // not in the creation schema
  // The year 1 date that the request sends is not stored as it stands.
  EXPECT_NE(girard["CreatedOn"], "0001-01-01T00:00:00Z");
  // The counters cover applied changes only, so the 404 and the 400 above leave both at 1.
  EXPECT_EQ(s["changes"]["atera.customers.created"], 1);
  EXPECT_EQ(s["changes"]["atera.customers.updated"], 1);
}

TEST_F(SandboxHttp, ContactsGetTheirLinkWrittenAndReadBack) {
  auto created = client().Post(
      "/api/v3/contacts", atera(),
      R"({"EndUserID":0,"CustomerID":12,"Firstname":"Hélène","Email":"h@lefevre.fr"})", "application/json");
  ASSERT_EQ(created->status, 201);
  EXPECT_EQ(json::parse(created->body), json({{"ActionID", "102"}}));

  // A contact that exists but has no link answers an empty list. The 404 further down is for a
  // contact that does not exist, and a reader has to tell the two apart.
  EXPECT_EQ(client().Get("/api/v3/customvalues/contactfield/102/SalesforceID", atera())->body, "[]");
  ASSERT_EQ(client()
                .Put("/api/v3/customvalues/contactfield/102/SalesforceID", atera(),
                     R"({"Value":"003SANDBOX00000003"})", "application/json")
                ->status,
            200);
  const json link =
      json::parse(client().Get("/api/v3/customvalues/contactfield/102/SalesforceID", atera())->body);
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(link[0]["ValueAsString"], "003SANDBOX00000003");
  EXPECT_EQ(link[0]["ItemId"], 102);

  // A contact must belong to a known customer, and there is no customer 99.
  EXPECT_EQ(
      client()
          .Post("/api/v3/contacts", atera(), R"({"CustomerID":99,"Email":"x@y.fr"})", "application/json")
          ->status,
      400);
  EXPECT_EQ(client().Get("/api/v3/customvalues/contactfield/999/SalesforceID", atera())->status, 404);
  EXPECT_EQ(client()
                .Put("/api/v3/customvalues/contactfield/999/SalesforceID", atera(), R"({"Value":"x"})",
                     "application/json")
                ->status,
            404);
  // The creation sent only CustomerID 12. The name comes from that customer's record, and index 1
  // is the new contact, after the one in the data set.
  EXPECT_EQ(state()["atera"]["contacts"][1]["CustomerName"], "Cabinet Lefèvre");
}

TEST_F(SandboxHttp, SoapLoginChecksPasswordAndTokenAndOpensASession) {
  // The password goes into the XML as it is, so it must not contain characters that XML reserves,
  // such as & or <.
  const auto envelope = [](const std::string& password) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?><env:Envelope "
           "xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<env:Body><n1:login "
           "xmlns:n1=\"urn:partner.soap.sforce.com\"><n1:username>user@example.com</n1:username>"
           "<n1:password>" +
           password + "</n1:password></n1:login></env:Body></env:Envelope>";
  };
  // The right password without the token after it is refused. The refusal is a SOAP fault, sent
  // with status 500 rather than 401.
  auto refused = client().Post("/services/Soap/u/51.0", envelope("pw"), "text/xml");
  EXPECT_EQ(refused->status, 500);
  EXPECT_NE(refused->body.find("<faultcode>sf:INVALID_LOGIN</faultcode>"), std::string::npos);

  auto accepted = client().Post("/services/Soap/u/51.0", envelope("pwtok"), "text/xml");
  ASSERT_EQ(accepted->status, 200);
  const std::string& xml = accepted->body;
  // The address contains the port the system picked, which the sandbox knows only because the
  // fixture passed it on with setPort().
  EXPECT_NE(xml.find("<serverUrl>http://127.0.0.1:" + std::to_string(port_) +
                     "/services/Soap/u/51.0/00DSANDBOX00000001</serverUrl>"),
            std::string::npos);
  // 11 is the length of "<sessionId>", so the text starts just after the tag and runs up to the
  // closing one.
  const std::size_t from = xml.find("<sessionId>") + 11;
  const std::string session = xml.substr(from, xml.find("</sessionId>") - from);
  const std::string query =
      "/services/data/v51.0/query?q=" + httplib::detail::encode_query_param("SELECT Id FROM Account");
  // The session opened over SOAP also serves as the bearer token of the REST calls.
  EXPECT_EQ(client().Get(query, httplib::Headers{{"Authorization", "Bearer " + session}})->status, 200);
  EXPECT_EQ(client().Get(query)->status, 401);
  // Exactly one session: the refused login opened none.
  EXPECT_EQ(state()["sessions"], json::array({session}));
}

TEST_F(SandboxHttp, SessionsExpireOnDemandAndRestAnswersReportTheAPIUsage) {
  const std::string query =
      "/services/data/v51.0/query?q=" + httplib::detail::encode_query_param("SELECT Id FROM Account");
  const httplib::Headers first = bearer();
  auto answered = client().Get(query, first);
  ASSERT_EQ(answered->status, 200);
  // The login came first and yet the count is 1, so logins do not use up calls.
  EXPECT_EQ(answered->get_header_value("Sforce-Limit-Info"), "api-usage=1/15000");
  EXPECT_EQ(client().Get(query, first)->get_header_value("Sforce-Limit-Info"), "api-usage=2/15000");

  auto expired = client().Post("/_sandbox/sessions/expire", "", "application/json");
  ASSERT_EQ(expired->status, 200);
  EXPECT_EQ(json::parse(expired->body), json({{"expired", 1}}));
  auto refused = client().Get(query, first);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(json::parse(refused->body)[0]["errorCode"], "INVALID_SESSION_ID");
  EXPECT_FALSE(refused->has_header("Sforce-Limit-Info"));  // no org to count it for

  // A new login works; a rule can end the sessions in the middle of a run.
  const httplib::Headers second = bearer();
  // Still 3 after two answered queries: the one refused with the ended session was not counted.
  EXPECT_EQ(client().Get(query, second)->get_header_value("Sforce-Limit-Info"), "api-usage=3/15000");
  // With a count of 1 the rule ends the session on the next query and is then used up, so the
  // login after it gets a session that lasts.
  setFaults(json::parse(R"([{"endpoint":"sf.query","mode":"expire-session","count":1}])"));
  EXPECT_EQ(client().Get(query, second)->status, 401);
  const httplib::Headers third = bearer();
  EXPECT_EQ(client().Get(query, third)->status, 200);
  // One session for each of the three bearer() calls.
  EXPECT_EQ(state()["sessions"].size(), 3u);  // expired ones stay listed
}

TEST_F(SandboxHttp, QueryPagesGatherEveryClientAccountOnce) {
  const httplib::Headers auth = bearer();
  auto res = client().Get(
      "/services/data/v51.0/query?q=" + httplib::detail::encode_query_param(kClientsQuery), auth);
  ASSERT_EQ(res->status, 200);
  // Ordered, to see that "attributes" leads each record as in Salesforce's answers.
  nlohmann::ordered_json page = nlohmann::ordered_json::parse(res->body);
  EXPECT_EQ(page["totalSize"], 3);
  std::set<std::string> ids;
  for (int pages = 1;; ++pages) {
    // Two pages are expected. The limit stops the loop if "done" never turns true, which would
    // otherwise hang the test.
    ASSERT_LE(pages, 3);
    for (const auto& record : page["records"]) {
      // insert() tells whether the id was new, so an account that comes back on a later page fails
      // here.
      EXPECT_TRUE(ids.insert(record["Id"].get<std::string>()).second);
      EXPECT_EQ(record.begin().key(), "attributes");
      EXPECT_EQ(record["Type"], "Client");
      // No account has this field, and the answer must still list it, as null, because the query
      // asked for it.
      EXPECT_TRUE(record["BillingState"].is_null());
      if (record["Id"] == "001SANDBOX00000001") {
        EXPECT_TRUE(record["Website"].is_null());  // empty text
      }
    }
    if (page["done"].get<bool>()) break;
    res = client().Get(page["nextRecordsUrl"].get<std::string>(), auth);
    ASSERT_EQ(res->status, 200);
    page = nlohmann::ordered_json::parse(res->body);
  }
  EXPECT_EQ(ids, (std::set<std::string>{"001SANDBOX00000001", "001SANDBOX00000002", "001SANDBOX00000003"}));
  // A next-page address that no query gave out is refused, not answered with an empty page.
  EXPECT_EQ(client().Get("/services/data/v51.0/query/01gSANDBOX99-2", auth)->status, 400);
}

TEST_F(SandboxHttp, ContactQueryComparesTheWholeEscapedLiteral) {
  const httplib::Headers auth = bearer();
  const auto contactsOf = [&](const std::string& literal) {
    const std::string soql =
        "SELECT Id, FirstName, LastName, Title, Email, Phone, MobilePhone, AccountId FROM Contact "
        "WHERE AccountId = '" +
        literal + "'";
    return client().Get("/services/data/v51.0/query?q=" + httplib::detail::encode_query_param(soql), auth);
  };
  auto quoted = contactsOf(R"(o\'brien\\x)");
  ASSERT_EQ(quoted->status, 200);
  const json page = json::parse(quoted->body);
  ASSERT_EQ(page["totalSize"], 1);
  EXPECT_EQ(page["records"][0]["Id"], "003SANDBOX00000004");
  EXPECT_EQ(json::parse(contactsOf("001SANDBOX00000001")->body)["totalSize"], 2);

  // The bare quote closes the literal after x, and the rest becomes a second condition. The query
  // must be refused as malformed, not answered with the contact it names.
  auto injected = contactsOf("x' OR Id = '003SANDBOX00000001");
  EXPECT_EQ(injected->status, 400);
  EXPECT_EQ(json::parse(injected->body)[0]["errorCode"], "MALFORMED_QUERY");
}

TEST_F(SandboxHttp, UpsertCreatesOnceThenUpdates) {
  const httplib::Headers auth = bearer();
  // %2F is a slash inside the key. It must be decoded only after the path is split, or the address
  // would have one part too many; the stored key is guid/1.
  const std::string path = "/services/data/v51.0/sobjects/Asset_Atera__c/Device_Guid__c/guid%2F1";
  auto first =
      client().Patch(path, auth, R"({"Account__c":"001SANDBOX00000001","Name":"PC-1","Memory__c":16384})",
                     "application/json");
  ASSERT_EQ(first->status, 201);
  const json created = json::parse(first->body);
  EXPECT_EQ(created["success"], true);
  EXPECT_EQ(created["created"], true);
  // Memory__c is left out this time and must keep the 16384 of the first call: an upsert changes
  // only the fields it sends.
  auto second = client().Patch(path, auth, R"({"Account__c":"001SANDBOX00000001","Name":"PC-1 renamed"})",
                               "application/json");
  EXPECT_EQ(second->status, 204);
  EXPECT_TRUE(second->body.empty());

  const json assets = state()["salesforce"]["assets"];
  ASSERT_EQ(assets.size(), 1u);
  // The same Id as the first answer gave, so the second call found the record by its key and did
  // not replace it.
  EXPECT_EQ(assets[0]["Id"], created["id"]);
  EXPECT_EQ(assets[0]["Device_Guid__c"], "guid/1");
  EXPECT_EQ(assets[0]["Name"], "PC-1 renamed");
  EXPECT_EQ(assets[0]["Memory__c"], 16384);
}

TEST_F(SandboxHttp, UpsertRefusesBadRecords) {
  // Each body has one fault: not JSON, not an object, no Account__c, the key repeated in the body
  // although the address gives it, an unknown field, a number sent as text, and an account that
  // does not exist.
  static const struct {
    const char* body;
    int status;
    const char* errorCode;
  } cases[] = {
      {"not json", 400, "JSON_PARSER_ERROR"},
      {R"(["Account__c"])", 400, "JSON_PARSER_ERROR"},
      {R"({"Name":"x"})", 400, "REQUIRED_FIELD_MISSING"},
      {R"({"Account__c":"001SANDBOX00000001","Device_Guid__c":"g"})", 400, "INVALID_FIELD"},
      {R"({"Account__c":"001SANDBOX00000001","Colour__c":"red"})", 400, "INVALID_FIELD"},
      {R"({"Account__c":"001SANDBOX00000001","Memory__c":"16384"})", 400, "JSON_PARSER_ERROR"},
      {R"({"Account__c":"001SANDBOX00000099"})", 400, "INVALID_CROSS_REFERENCE_KEY"},
  };
  const httplib::Headers auth = bearer();
  for (const auto& c : cases) {
    auto res = client().Patch("/services/data/v51.0/sobjects/Asset_Atera__c/Device_Guid__c/g", auth, c.body,
                              "application/json");
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->status, c.status) << c.body;
    EXPECT_EQ(json::parse(res->body)[0]["errorCode"], c.errorCode) << c.body;
  }
  // All the cases use the key g, so a refused body that was stored even in part would show up
  // here.
  EXPECT_TRUE(state()["salesforce"]["assets"].empty());
  EXPECT_EQ(
      client()
          .Patch("/services/data/v51.0/sobjects/Account/Device_Guid__c/g", auth, "{}", "application/json")
          ->status,
      404);
}

TEST_F(SandboxHttp, FaultRulesSpoilTheMatchingAnswers) {
  // "match" limits a rule to requests containing that text, here contact 101, and "count" is the
  // number of times it applies. The other rules have neither.
  setFaults(json::parse(R"([
    {"endpoint":"atera.customers.list","mode":"status","status":503,"count":1},
    {"endpoint":"atera.link.read","mode":"wrong-shape","match":"/101/"},
    {"endpoint":"atera.agents.list","mode":"truncated"},
    {"endpoint":"atera.contacts.list","mode":"malformed"}
  ])"));
  auto refused = client().Get("/api/v3/customers", atera());
  EXPECT_EQ(refused->status, 503);
  EXPECT_TRUE(json::parse(refused->body).contains("Message"));
  EXPECT_EQ(client().Get("/api/v3/customers", atera())->status, 200);  // the count is used up

  auto shaped = client().Get("/api/v3/customvalues/contactfield/101/SalesforceID", atera());
  EXPECT_EQ(shaped->status, 200);
  EXPECT_TRUE(json::parse(shaped->body).is_object());

  auto truncated = client().Get("/api/v3/agents/customer/11", atera());
  EXPECT_EQ(truncated->status, 200);
  // With the last argument false, parse() does not throw on bad JSON but gives a discarded value,
  // which is how the test sees that the answer is broken.
  EXPECT_TRUE(json::parse(truncated->body, nullptr, false).is_discarded());
  // The cut answer begins like a real one, so only parsing it to the end shows that something is
  // missing.
  EXPECT_EQ(truncated->body.substr(0, 10), "{\"items\":[");

  auto malformed = client().Get("/api/v3/contacts", atera());
  EXPECT_EQ(malformed->status, 200);
  EXPECT_TRUE(json::parse(malformed->body, nullptr, false).is_discarded());

  // Clearing the rules brings the whole answer back: a fault spoils what is sent and leaves the
  // records as they were.
  setFaults(json::array());
  EXPECT_TRUE(json::parse(client().Get("/api/v3/agents/customer/11", atera())->body)["items"].is_array());
  EXPECT_EQ(client()
                .Post("/_sandbox/faults", R"([{"endpoint":"nope","mode":"status"}])", "application/json")
                ->status,
            400);
}

TEST_F(SandboxHttp, CloseFaultDropsTheConnectionMidAnswerAfterDoingTheWork) {
  setFaults(json::parse(R"([{"endpoint":"sf.upsert","mode":"close"}])"));
  auto res = client().Patch("/services/data/v51.0/sobjects/Asset_Atera__c/Device_Guid__c/g", bearer(),
                            R"({"Account__c":"001SANDBOX00000001"})", "application/json");
  EXPECT_FALSE(res);  // the client sees a broken answer, not a short one
  // The asset is stored although the client got no answer. A caller cannot take a broken
  // connection to mean that nothing was written.
  EXPECT_EQ(state()["salesforce"]["assets"].size(), 1u);
}

TEST_F(SandboxHttp, PagingFaultsRepeatAPageOrClaimAnotherTotal) {
  setFaults(json::parse(R"([
    {"endpoint":"atera.customers.list","mode":"repeat-page"},
    {"endpoint":"atera.agents.list","mode":"total","total":7},
    {"endpoint":"sf.query.next","mode":"repeat-page"},
    {"endpoint":"sf.query","mode":"total","total":2}
  ])"));
  // Atera: page 2 asked, page 1 answered, with no end in sight.
  const json first = json::parse(client().Get("/api/v3/customers?page=1&itemsInPage=2", atera())->body);
  const json second = json::parse(client().Get("/api/v3/customers?page=2&itemsInPage=2", atera())->body);
  EXPECT_EQ(second["page"], 1);
  EXPECT_EQ(second["items"], first["items"]);
  EXPECT_EQ(second["totalPages"], 1'000'000);
  // Only the claimed total is false. A reader that trusts it would go on asking, up to page 7, for
  // items that are not there.
  const json agents = json::parse(client().Get("/api/v3/agents/customer/11?page=1", atera())->body);
  EXPECT_EQ(agents["totalPages"], 7);
  EXPECT_EQ(agents["items"].size(), 2u) << "the real items";

  // Salesforce: the first page claims 2 records of 3; the next one names itself as the next.
  const httplib::Headers auth = bearer();
  auto res = client().Get(
      "/services/data/v51.0/query?q=" + httplib::detail::encode_query_param(kClientsQuery), auth);
  ASSERT_EQ(res->status, 200);
  const json page = json::parse(res->body);
  EXPECT_EQ(page["totalSize"], 2);
  EXPECT_EQ(page["records"].size(), 2u);
  // This address leads to the last page, which holds the third account. Under the rule it names
  // itself again with "done" false, so a reader without a guard would follow it for ever.
  const std::string next = page["nextRecordsUrl"];
  for (int again = 0; again < 2; ++again) {
    const json repeated = json::parse(client().Get(next, auth)->body);
    EXPECT_EQ(repeated["nextRecordsUrl"], next);
    EXPECT_EQ(repeated["done"], false);
    EXPECT_EQ(repeated["records"].size(), 1u);
  }
  // The rules are read back in the order they were set, so index 1 is the agents rule.
  EXPECT_EQ(json::parse(client().Get("/_sandbox/faults")->body)[1]["total"], 7);

  // Refused in turn: repeating a page for a creation, and for the first page of a query; a total
  // for an upsert; a total rule without its number; and a negative total.
  for (const char* bad : {R"([{"endpoint":"atera.customers.create","mode":"repeat-page"}])",
                          R"([{"endpoint":"sf.query","mode":"repeat-page"}])",
                          R"([{"endpoint":"sf.upsert","mode":"total","total":1}])",
                          R"([{"endpoint":"atera.contacts.list","mode":"total"}])",
                          R"([{"endpoint":"atera.contacts.list","mode":"total","total":-1}])"}) {
    EXPECT_EQ(client().Post("/_sandbox/faults", bad, "application/json")->status, 400) << bad;
  }
}

// A client on one kept-alive connection, byte for byte, to see what comes back and how the
// connection ends.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot connect to the sandbox");
    const timeval limit{10, 0};  // a test that waits for bytes that never come fails
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~RawConnection() { ::close(fd_); }
  // A copy would hold the same descriptor, and both destructors would close it.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void send(const std::string& method, const std::string& target, const std::string& body) {
    // HTTP/1.1 keeps a connection open unless told otherwise, so no Connection header is needed.
    // Content-Length is sent even when it is 0, so the server knows where the request ends.
    const std::string bytes =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-KEY: " + kKey +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
    // MSG_NOSIGNAL turns writing to a closed connection into an error the check can report,
    // instead of a signal that would kill the test program.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Reads one whole answer with a Content-Length; its status.
  int answer() {
    std::string buffer;
    std::size_t headEnd;
    // Bytes arrive in pieces of any size, so it reads until the blank line that ends the headers
    // is there. An end, an error or a timeout before that gives 0, which is no HTTP status.
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!receive(buffer)) return 0;
    }
    const std::size_t at = buffer.find("Content-Length: ");
    // 16 is the length of "Content-Length: ". stoul stops at the line end, and without the header
    // the body counts as empty.
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(buffer.substr(at + 16));
    // headEnd is where the four bytes of the blank line start. With headEnd at 100 and a length of
    // 20, the answer is whole at 124 bytes. Bytes beyond that are dropped with the buffer, so read
    // each answer before sending the next request.
    while (buffer.size() < headEnd + 4 + length) {
      if (!receive(buffer)) return 0;
    }
    // "HTTP/1.1 " is 9 characters long, and the three digits of the status follow it.
    return std::stoi(buffer.substr(9, 3));
  }
  // Everything until the connection ends, and how it ended: 0 for an orderly close, else
  // the error (ECONNRESET for a reset).
  std::pair<std::string, int> rest() {
    std::string buffer;
    for (;;) {
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0) return {buffer, 0};
      // A timeout ends up here too, with its own error number, so a connection left open is not
      // mistaken for a close or a reset.
      if (n < 0) return {buffer, errno};
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  bool receive(std::string& buffer) {
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // The end of the connection, an error and a timeout all give false. rest() needs to tell them
    // apart and so calls recv itself.
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
};

TEST_F(SandboxHttp, AfterApplyFaultsEndAKeptAliveConnectionBeforeAnyByteOfTheAnswer) {
  static const struct {
    const char* mode;
    int ended;  // how the connection ends: 0 for a close
  } cases[] = {{"close-after-apply", 0}, {"reset-after-apply", ECONNRESET}};
  std::size_t customers = state()["atera"]["customers"].size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The inner braces make one object out of three name and value pairs, and json::array wraps it
    // in the list that the faults address expects.
    setFaults(json::array({{{"endpoint", "atera.customers.create"}, {"mode", c.mode}, {"count", 1}}}));
    RawConnection connection(port_);
    // The answered GET shows that the connection works and is kept open, so the creation after it
    // travels on a connection already in use.
    connection.send("GET", "/api/v3/customers?page=1&itemsInPage=50", "");
    ASSERT_EQ(connection.answer(), 200);
    connection.send("POST", "/api/v3/customers", R"({"CustomerName":"Garage Girard"})");
    const auto [bytes, ended] = connection.rest();
    EXPECT_EQ(bytes, "") << "no byte of the answer";
    EXPECT_EQ(ended, c.ended) << std::strerror(ended);
    // The expected number grows with each case, from 3 to 4 and then 5, since both creations are
    // applied although neither was answered.
    EXPECT_EQ(state()["atera"]["customers"].size(), ++customers) << "the creation was applied";
  }
  // Used up: the next creation is answered, and its connection stays open for more.
  RawConnection connection(port_);
  connection.send("POST", "/api/v3/customers", R"({"CustomerName":"Imprimerie Bonnet"})");
  EXPECT_EQ(connection.answer(), 201);
  connection.send("GET", "/api/v3/customers?page=1&itemsInPage=50", "");
  EXPECT_EQ(connection.answer(), 200);
}

TEST_F(SandboxHttp, TeamsAcceptsBothMessageKindsAndRefusesBadCards) {
  auto connector = client().Post("/webhookb2/x/IncomingWebhook/y/z?a=b",
                                 R"({"title":"t","text":"a\u003cbr /\u003eb"})", "application/json");
  EXPECT_EQ(connector->status, 200);
  EXPECT_EQ(connector->body, "1");
  // A message with a title but no text is refused.
  EXPECT_EQ(client().Post("/webhookb2/x", R"({"title":"t"})", "application/json")->status, 400);

  const std::string workflowsPath = "/workflows/abc/triggers/manual/paths/invoke?api-version=1&sig=s";
  json card = json::parse(
      R"({"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive",
    "contentUrl":null,"content":{"type":"AdaptiveCard","version":"1.4","body":[
      {"type":"TextBlock","text":"Résumé"},{"type":"FactSet","facts":[{"title":"Assets :","value":"3"}]}]}}]})");
  auto accepted = client().Post(workflowsPath, card.dump(), "application/json");
  EXPECT_EQ(accepted->status, 202);
  EXPECT_TRUE(accepted->body.empty());

  // Each bad card differs from the accepted one in a single point: a fact's value is a number and
  // not text, contentUrl is absent where null was accepted, or the content is not an AdaptiveCard.
  json badFact = card;
  badFact["attachments"][0]["content"]["body"][1]["facts"][0]["value"] = 3;
  json noContentUrl = card;
  noContentUrl["attachments"][0].erase("contentUrl");
  json notCard = card;
  notCard["attachments"][0]["content"]["type"] = "HeroCard";
  for (const json& bad : {badFact, noContentUrl, notCard}) {
    EXPECT_EQ(client().Post(workflowsPath, bad.dump(), "application/json")->status, 400) << bad.dump();
  }
  const json s = state();
  // One message of each kind. The four refused posts are neither kept nor counted.
  EXPECT_EQ(s["teams"]["messages"].size(), 2u);
  EXPECT_EQ(s["changes"]["teams.reports.received"], 2);
}

TEST_F(SandboxHttp, StatsCountEveryRoutedRequestByKind) {
  client().Get("/api/v3/customers", atera());
  client().Get("/api/v3/customers");  // refused, still counted
  client().Get("/_sandbox/state");    // control, not counted
  client().Get("/nowhere");           // unrouted, not counted
  const json stats = json::parse(client().Get("/_sandbox/stats")->body);
  EXPECT_EQ(stats["requests"]["atera.customers.list"], 2);
  // Only one kind was requested, yet all 19 are listed, so unused ones appear as well. Adding a
  // kind of request to the sandbox means changing this number.
  EXPECT_EQ(stats["requests"].size(), 19u);
  EXPECT_EQ(stats["total"], 2);
}

TEST_F(SandboxHttp, StateSectionsNameTheMembersToSend) {
  const json whole = state();
  // The names are separated by commas; empty and unknown ones are passed over without an error.
  static const struct {
    const char* sections;
    std::vector<std::string> members;
  } cases[] = {
      {"changes", {"changes"}},
      {"changes,teams", {"teams", "changes"}},  // always in the order of the whole state
      {"atera,,unknown", {"atera"}},
  };
  for (const auto& c : cases) {
    auto res = client().Get(std::string("/_sandbox/state?sections=") + c.sections);
    ASSERT_TRUE(res);
    // The ordered type keeps the members as they were sent, whereas plain json sorts them by name
    // and would hide a wrong order.
    const auto part = nlohmann::ordered_json::parse(res->body);
    std::vector<std::string> members;
    for (const auto& [name, value] : part.items()) {
      members.push_back(name);
      // Writing the value out and reading it again turns it into plain json, so it can be compared
      // with the whole state whatever the order of its members.
      EXPECT_EQ(json::parse(value.dump()), whole[name]) << c.sections << " " << name;
    }
    EXPECT_EQ(members, c.members) << c.sections;
  }
}

TEST(SandboxData, DemoSetSurvivesItsOwnJsonForm) {
  Console console(true, false);
  Sandbox first(demoDataSet(Clock::now()), SandboxSettings{}, console);
  const std::string text = first.dataJson();
  auto reloaded = dataSetFromJson(text);
  ASSERT_TRUE(reloaded) << reloaded.error();
  Sandbox second(std::move(*reloaded), SandboxSettings{}, console);
  // Parsed values are compared rather than text, so only a lost or altered record fails, not
  // spacing or member order.
  EXPECT_EQ(json::parse(second.dataJson()), json::parse(text));
  // Every linked customer's business number names an existing account.
  const json data = json::parse(text);
  std::set<std::string> accounts;
  for (const json& a : data["salesforce"]["accounts"]) accounts.insert(a["Id"].get<std::string>());
  for (const json& c : data["atera"]["customers"]) {
    const std::string number = c["BusinessNumber"];
    // An empty number means that the customer is linked to no account.
    if (number.empty()) continue;
    EXPECT_TRUE(accounts.contains(number)) << number;
    EXPECT_EQ(number.size(), 18u) << number;
  }
}

}  // namespace
}  // namespace sandbox
