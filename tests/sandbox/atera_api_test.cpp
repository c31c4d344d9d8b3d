// The fake Atera as Atera's published API answers: where it takes the key, the request
// schemas it holds bodies to, its problem bodies, and contacts filed by customer name.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "sandbox/data_set.hpp"
#include "sandbox/sandbox.hpp"

namespace sandbox {
namespace {

using nlohmann::json;

constexpr const char* kKey = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJhdGVyYSJ9.c2lnbmF0dXJl";

constexpr const char* kData = R"({"atera": {
  "customers": [
    {"CustomerID": 11, "CustomerName": "Dupont"},
    {"CustomerID": 12, "CustomerName": "Dupont"},
    {"CustomerID": 13, "CustomerName": "Martin"}
  ],
  "contacts": [{"EndUserID": 101, "CustomerID": 11, "Email": "c@dupont.fr"}]
}})";

class AteraApi : public ::testing::Test {
 protected:
  std::unique_ptr<Sandbox> make(AteraAuth auth) {
    auto data = dataSetFromJson(kData);
    if (!data) throw std::runtime_error(data.error());
    SandboxSettings settings;
    settings.ateraKey = kKey;
    settings.ateraAuth = auth;
    return std::make_unique<Sandbox>(std::move(*data), settings, console_);
  }

  // One request handled in-process; `path` is below /api/v3/.
  static httplib::Response send(Sandbox& app, const std::string& method, const std::string& path,
                                const std::string& body = "",
                                httplib::Headers headers = {{"X-API-KEY", kKey}}) {
    httplib::Request req;
    req.method = method;
    req.path = "/api/v3/" + path;
    req.target = req.path;
    req.body = body;
    req.headers = std::move(headers);
    httplib::Response res;
    app.handle(req, res);
    return res;
  }

  json state(Sandbox& app) { return json::parse(app.stateJson("atera"))["atera"]; }

  Console console_{true, false};
};

TEST_F(AteraApi, TakesTheKeyInTheHeaderItsModeNames) {
  const httplib::Headers bearer{{"Authorization", std::string("Bearer ") + kKey}};
  const httplib::Headers apiKey{{"X-API-KEY", kKey}};
  const httplib::Headers wrongBearer{{"Authorization", "Bearer not-the-key"}};
  const httplib::Headers bareKey{{"Authorization", kKey}};
  static const struct {
    AteraAuth mode;
    const char* name;
  } modes[] = {
      {AteraAuth::Either, "either"}, {AteraAuth::Bearer, "bearer"}, {AteraAuth::APIKey, "x-api-key"}};
  const struct {
    const httplib::Headers* headers;
    const char* name;
    int either, bearer, apiKeyOnly;
  } cases[] = {
      {&bearer, "Authorization: Bearer key", 200, 200, 401},
      {&apiKey, "X-API-KEY: key", 200, 401, 200},
      {&wrongBearer, "another bearer", 401, 401, 401},
      {&bareKey, "Authorization without scheme", 401, 401, 401},
  };
  for (const auto& mode : modes) {
    auto app = make(mode.mode);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + " / " + c.name);
      const int expected = mode.mode == AteraAuth::Either   ? c.either
                           : mode.mode == AteraAuth::Bearer ? c.bearer
                                                            : c.apiKeyOnly;
      httplib::Response res = send(*app, "GET", "customers", "", *c.headers);
      EXPECT_EQ(res.status, expected);
    }
  }
}

TEST_F(AteraApi, HoldsBodiesToThePublishedSchemasAndIgnoresUnlistedMembers) {
  static const struct {
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* problemMember;  // the member the problem body names, for a 400
  } cases[] = {
      {"POST", "contacts", R"({"CustomerID":13})", 400, "Email"},
      {"POST", "contacts", R"({"CustomerID":13,"Email":""})", 400, "Email"},
      {"POST", "contacts", R"({"CustomerID":13,"Email":null})", 400, "Email"},
      {"POST", "contacts", R"({"CustomerID":"13","Email":"a@b.fr"})", 400, "$.CustomerID"},
      {"POST", "contacts", R"({"CustomerID":13,"Email":"a@b.fr","IsContactPerson":"yes"})", 400,
       "$.IsContactPerson"},
      {"POST", "contacts", R"([{"Email":"a@b.fr"}])", 400, "$"},
      {"POST", "contacts", "not json", 400, "$"},
      // Members the schema does not list are ignored; names match without regard to case.
      {"POST", "contacts",
       R"({"customerid":13,"email":"a@b.fr","EndUserID":"x","LastModified":7,"Extra":[1]})", 201, ""},
      {"POST", "customers", R"({"CustomerName":"Girard","Longitude":"4.8"})", 400, "$.Longitude"},
      {"POST", "customers", R"({"CustomerName":"Girard","CreatedOn":"yesterday"})", 400, "$.CreatedOn"},
      {"POST", "customers", R"({"CustomerName":"Girard","CustomerID":"x","LastModified":5,"Logo":1})", 201,
       ""},
      {"POST", "customers/13", R"({"CustomerName":"Martin SA","CreatedOn":"yesterday","Logo":false})", 200,
       ""},
      {"POST", "customers/13", R"({"Phone":5})", 400, "$.Phone"},
      {"POST", "contacts/101", R"({"Email":5,"Firstname":"Camille"})", 200, ""},
      {"POST", "contacts/101", R"({"InIgnoreMode":1})", 400, "$.InIgnoreMode"},
      {"PUT", "customvalues/contactfield/101/SalesforceID", R"({"Value":5})", 400, "$.Value"},
      {"PUT", "customvalues/contactfield/101/SalesforceID", R"({"Value":"003X","Other":5})", 200, ""},
  };
  auto app = make(AteraAuth::Either);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    httplib::Response res = send(*app, c.method, c.path, c.body);
    EXPECT_EQ(res.status, c.status) << res.body;
    if (c.status == 400) {
      EXPECT_EQ(res.get_header_value("Content-Type"), "application/problem+json; charset=utf-8");
      const json problem = json::parse(res.body);
      EXPECT_EQ(problem["status"], 400);
      EXPECT_EQ(problem["title"], "One or more validation errors occurred.");
      EXPECT_TRUE(problem["errors"].contains(c.problemMember)) << res.body;
    } else {
      EXPECT_TRUE(json::parse(res.body).contains("ActionID")) << res.body;
    }
  }
  const json contacts = state(*app)["contacts"];
  EXPECT_EQ(contacts.size(), 2u);
  EXPECT_EQ(contacts[0]["Email"], "c@dupont.fr");  // an update cannot change the address
  EXPECT_EQ(contacts[0]["Firstname"], "Camille");
}

TEST_F(AteraApi, AContactWithoutCustomerNumberGoesToTheOnlyCustomerOfItsName) {
  static const struct {
    const char* body;
    int status;
    std::int64_t customerID;
  } cases[] = {
      {R"({"CustomerID":0,"CustomerName":"Martin","Email":"a@martin.fr"})", 201, 13},
      {R"({"CustomerName":"Martin","Email":"b@martin.fr"})", 201, 13},
      {R"({"CustomerID":0,"CustomerName":"Dupont","Email":"a@dupont.fr"})", 400, 0},  // two are named so
      {R"({"CustomerID":0,"CustomerName":"Nobody","Email":"a@nobody.fr"})", 400, 0},
      {R"({"CustomerID":0,"CustomerName":"","Email":"a@x.fr"})", 400, 0},
      {R"({"CustomerID":12,"CustomerName":"Martin","Email":"a@x.fr"})", 201, 12},  // the number wins
  };
  auto app = make(AteraAuth::Either);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    httplib::Response res = send(*app, "POST", "contacts", c.body);
    ASSERT_EQ(res.status, c.status) << res.body;
    if (c.status != 201) continue;
    const json contacts = state(*app)["contacts"];
    EXPECT_EQ(contacts.back()["CustomerID"], c.customerID);
    EXPECT_EQ(json::parse(res.body)["ActionID"],
              std::to_string(contacts.back()["EndUserID"].get<std::int64_t>()));
  }
}

}  // namespace
}  // namespace sandbox
