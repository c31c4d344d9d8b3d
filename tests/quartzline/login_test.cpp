#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "quartzline/error_helpers.hpp"
#include "quartzline/force.hpp"
#include "quartzline/salesforce_fixture.hpp"

namespace quartzline {
namespace {

using testing::kLoginPath;
using testing::LoginAnswer;
using testing::loginAnswerBody;
using LoginTest = testing::SalesforceTest;

TEST_F(LoginTest, NewClientDropsOneTrailingSlashOfTheLoginAddress) {
  static const struct {
    std::string suffix;
    std::string baseSuffix;
    std::string loginTarget;
  } cases[] = {
      {"", "", "/services/Soap/u/51.0"},
      {"/", "", "/services/Soap/u/51.0"},
      {"//", "/", "//services/Soap/u/51.0"},
  };
  fake.reply("POST", ".*", 500, "");
  for (const auto& c : cases) {
    fake.clearRequests();
    auto client = NewClient(fake.url() + c.suffix, "id", "51.0");
    EXPECT_EQ(client->baseURL(), fake.url() + c.baseSuffix) << c.suffix;
    EXPECT_TRUE(client->sessionID().empty());
    EXPECT_TRUE(client->instanceURL().empty());
    EXPECT_FALSE(client->LoginPassword("u", "p", "t").has_value());
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u) << c.suffix;
    EXPECT_EQ(requests[0].target, c.loginTarget) << c.suffix;
  }
}

// The envelope as the receiver reads it: element texts, namespaces in order, headers.
TEST_F(LoginTest, SendsTheLoginEnvelopeWithItsHeaders) {
  fake.reply("POST", kLoginPath, 200,
             loginAnswerBody({.serverUrl = "https://na1.example.com", .sessionId = "S"}), "text/xml");
  auto client = NewClient(fake.url(), "larkbridge-client", "51.0");
  ASSERT_TRUE(client->LoginPassword("ops@example.com", "pw", "TOKEN").has_value());

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& login = requests[0];
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.target, kLoginPath);
  // Names as they arrive on the wire, canonicalised by our HTTP layer.
  std::vector<std::string> names;
  for (const auto& [name, value] : login.headers) names.push_back(name);
  EXPECT_NE(std::find(names.begin(), names.end(), "Content-Type"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Charset"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Soapaction"), names.end());
  EXPECT_EQ(login.header("Content-Type"), "text/xml");
  EXPECT_EQ(login.header("Charset"), "UTF-8");
  EXPECT_EQ(login.header("SOAPAction"), "login");
  EXPECT_FALSE(login.hasHeader("Authorization"));

  EXPECT_TRUE(login.body.starts_with(R"(<?xml version="1.0" encoding="utf-8")")) << login.body;
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(login.body.c_str())) << login.body;
  const pugi::xml_node root = document.document_element();
  EXPECT_STREQ(root.name(), "env:Envelope");
  std::vector<std::pair<std::string, std::string>> namespaces;
  for (const auto& attribute : root.attributes())
    namespaces.emplace_back(attribute.name(), attribute.value());
  const std::vector<std::pair<std::string, std::string>> expectedNamespaces{
      {"xmlns:xsd", "http://www.w3.org/2001/XMLSchema"},
      {"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"},
      {"xmlns:env", "http://schemas.xmlsoap.org/soap/envelope/"},
      {"xmlns:urn", "urn:partner.soap.sforce.com"}};
  EXPECT_EQ(namespaces, expectedNamespaces);

  const pugi::xml_node options = root.child("env:Header").child("urn:CallOptions");
  EXPECT_STREQ(options.first_element_by_path("urn:client").text().get(), "larkbridge-client");
  EXPECT_STREQ(options.first_element_by_path("urn:defaultNamespace").text().get(), "sf");
  EXPECT_STREQ(options.first_child().name(), "urn:client");

  const pugi::xml_node call = root.child("env:Body").child("n1:login");
  ASSERT_TRUE(call);
  EXPECT_STREQ(call.attribute("xmlns:n1").value(), "urn:partner.soap.sforce.com");
  EXPECT_STREQ(call.first_child().name(), "n1:username");
  EXPECT_STREQ(call.child("n1:username").text().get(), "ops@example.com");
  EXPECT_STREQ(call.child("n1:password").text().get(), "pwTOKEN");
}

// Every value is XML text: markup characters in any of them arrive as the exact original
// text inside a well-formed document, and the token still follows the password directly.
TEST_F(LoginTest, EscapesEveryValueOfTheEnvelope) {
  static const struct {
    std::string clientID, username, password, token, passwordElement;
  } cases[] = {
      {"larkbridge", R"(a<b&c"d@example.com)", "pw", "TOKEN", "<n1:password>pwTOKEN</n1:password>"},
      {"larkbridge", "ops@example.com", R"(p&'<>"w)", "TOKEN",
       "<n1:password>p&amp;&#39;&lt;&gt;&#34;wTOKEN</n1:password>"},
      {R"(c<&'>")", "ops", "pw", R"(T&<)", "<n1:password>pwT&amp;&lt;</n1:password>"},
      {"larkbridge", "ops", "</n1:password><x>", "",
       "<n1:password>&lt;/n1:password&gt;&lt;x&gt;</n1:password>"},
  };
  fake.reply("POST", kLoginPath, 200,
             loginAnswerBody({.serverUrl = "https://na1.example.com", .sessionId = "S"}), "text/xml");
  for (const auto& c : cases) {
    fake.clearRequests();
    auto client = NewClient(fake.url(), c.clientID, "51.0");
    ASSERT_TRUE(client->LoginPassword(c.username, c.password, c.token).has_value()) << c.username;
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& body = requests[0].body;
    EXPECT_NE(body.find(c.passwordElement), std::string::npos) << body;

    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(body.c_str())) << body;
    const pugi::xml_node root = document.document_element();
    EXPECT_EQ(root.first_element_by_path("env:Header/urn:CallOptions/urn:client").text().get(), c.clientID);
    const pugi::xml_node call = root.first_element_by_path("env:Body/n1:login");
    EXPECT_EQ(call.child("n1:username").text().get(), c.username) << body;
    EXPECT_EQ(call.child("n1:password").text().get(), c.password + c.token) << body;
    EXPECT_EQ(std::distance(call.children().begin(), call.children().end()), 2) << body;
  }
}

TEST_F(LoginTest, StoresTheSessionFromTheAnswer) {
  fake.reply("POST", kLoginPath, 200,
             loginAnswerBody({.serverUrl = "https://na1.example.com:8443/services/Soap/u/51.0/00D?x=1#f",
                              .sessionId = "00Dxx!SESSION"}),
             "text/xml");
  auto client = NewClient(fake.url(), "id", "51.0");
  ASSERT_TRUE(client->LoginPassword("u", "p", "t").has_value());
  EXPECT_EQ(client->sessionID(), "00Dxx!SESSION");
  EXPECT_EQ(client->instanceURL(), "https://na1.example.com:8443");
  EXPECT_EQ(client->user().id, "005xx0000012345");
  EXPECT_EQ(client->user().name, "ops@example.com.org");
  EXPECT_EQ(client->user().email, "ops@example.com");
  EXPECT_EQ(client->user().fullName, "Ops Robot");
  EXPECT_TRUE(diag.lines().empty());
}

TEST_F(LoginTest, MissingServerUrlGivesAnEmptySchemeAndHost) {
  fake.reply("POST", kLoginPath, 200, loginAnswerBody({.serverUrl = std::nullopt, .sessionId = "S"}),
             "text/xml");
  auto client = NewClient(fake.url(), "id", "51.0");
  ASSERT_TRUE(client->LoginPassword("u", "p", "t").has_value());
  EXPECT_EQ(client->instanceURL(), "://");
  EXPECT_EQ(client->sessionID(), "S");
}

TEST_F(LoginTest, MissingSessionIdSucceedsButQueriesAnswerErrAuthentication) {
  fake.reply("POST", kLoginPath, 200, loginAnswerBody({.serverUrl = fake.url(), .sessionId = std::nullopt}),
             "text/xml");
  auto client = NewClient(fake.url(), "id", "51.0");
  ASSERT_TRUE(client->LoginPassword("u", "p", "t").has_value());
  EXPECT_EQ(client->instanceURL(), fake.url());
  fake.clearRequests();

  auto page = client->Query("SELECT Id FROM Account");
  ASSERT_FALSE(page.has_value());
  EXPECT_TRUE(page.error().is(ErrAuthentication));
  EXPECT_EQ(page.error().message(), "authentication failure");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(diag.lines().empty());
}

// The address's scheme and host as common::schemeAndHost gives them (tested there), or the
// text that says it did not parse.
TEST(ParseHost, SchemeAndHostOrTheFailureText) {
  EXPECT_EQ(parseHost("https://user:secret@na1.salesforce.com:8443/services/Soap/u/51.0/00Dxx"),
            "https://na1.salesforce.com:8443");
  EXPECT_EQ(parseHost("https://exa mple.com/"), "Failed to parse URL input");
}

// Answers that are not a usable login: the session stays as it was, and no password,
// token or session id appears in the lines or the error.
TEST_F(LoginTest, FailedLoginsLeaveTheSessionAndKeepSecrets) {
  const std::string soapFault =
      R"(<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:sf="urn:fault.partner.soap.sforce.com">)"
      R"(<soapenv:Body><soapenv:Fault><faultcode>INVALID_LOGIN</faultcode><faultstring>INVALID_LOGIN: Invalid username, password, security token; or user locked out.</faultstring></soapenv:Fault></soapenv:Body></soapenv:Envelope>)";
  const std::string goodEnvelope =
      loginAnswerBody({.serverUrl = "https://na1.example.com", .sessionId = "NEW"});
  static const struct {
    int status;
    std::string body;  // "@fault" / "@envelope" stand for the two documents above
    std::string error;
    std::vector<std::string> lines;
  } cases[] = {
      {500,
       "@fault",
       "[quartzline] Error. http code: 500 Error Message:  INVALID_LOGIN: Invalid username, password, "
       "security "
       "token; or user locked out. Error Code: INVALID_LOGIN",
       {"[quartzline] request failed, 500", "[quartzline] Failed resp.body:  @fault"}},
      {201,
       "@envelope",
       "[quartzline] Error. http code: 201 Error Message:   Error Code: ",
       {"[quartzline] request failed, 201", "[quartzline] Failed resp.body:  @envelope"}},
      {200, "<?xml version=\"1.0\"?><Other><Body/></Other>", "error occurred parsing login response: ", {}},
      {200, "{\"not\":\"xml\"}", "error occurred parsing login response: ", {}},
      {200, "", "error occurred parsing login response: ", {}},
  };
  auto expand = [&](std::string text) {
    const std::vector<std::pair<std::string, std::string>> documents{{"@fault", soapFault},
                                                                     {"@envelope", goodEnvelope}};
    for (const auto& [token, document] : documents) {
      if (auto at = text.find(token); at != std::string::npos) text.replace(at, token.size(), document);
    }
    return text;
  };
  for (const auto& c : cases) {
    diag.clear();
    fake.reply("POST", kLoginPath, c.status, expand(c.body), "text/xml");
    auto client = NewClient(fake.url(), "id", "51.0");
    auto status = client->LoginPassword("ops@example.com", "Pa55-secret", "T0KEN-secret");
    ASSERT_FALSE(status.has_value()) << c.status << " " << c.body;
    if (c.lines.empty()) {
      EXPECT_TRUE(status.error().message().starts_with(c.error)) << status.error().message();
      EXPECT_GT(status.error().message().size(), c.error.size()) << "the decoder's cause is missing";
    } else {
      EXPECT_EQ(status.error().message(), c.error);
      const auto* payload = status.error().payload<SalesforceError>();
      ASSERT_NE(payload, nullptr);
      EXPECT_EQ(payload->HttpCode, c.status);
    }
    std::vector<std::string> expectedLines;
    for (const auto& line : c.lines) expectedLines.push_back(expand(line));
    EXPECT_EQ(diag.lines(), expectedLines) << c.status << " " << c.body;
    EXPECT_TRUE(client->sessionID().empty());
    EXPECT_TRUE(client->instanceURL().empty());
    EXPECT_TRUE(client->user().id.empty());
    for (const std::string secret : {"Pa55-secret", "T0KEN-secret"}) {
      EXPECT_EQ(diag.raw().find(secret), std::string::npos) << secret;
      EXPECT_EQ(status.error().message().find(secret), std::string::npos) << secret;
    }
  }
}

TEST_F(LoginTest, FailedLoginKeepsAnEarlierSession) {
  auto client = NewClient(fake.url(), "id", "51.0");
  fake.reply("POST", kLoginPath, 200,
             loginAnswerBody({.serverUrl = "https://a.example.com", .sessionId = "FIRST"}), "text/xml");
  ASSERT_TRUE(client->LoginPassword("u", "p", "t").has_value());
  fake.reply("POST", kLoginPath, 200, "<notenvelope/>", "text/xml");
  EXPECT_FALSE(client->LoginPassword("u", "p", "t").has_value());
  EXPECT_EQ(client->sessionID(), "FIRST");
  EXPECT_EQ(client->instanceURL(), "https://a.example.com");
}

// A login that never reaches an answer: the step's line, the HTTP layer's error, and no
// credential in either.
TEST_F(LoginTest, TransportFailuresWriteTheirStepLine) {
  const std::string closedPort = [] {
    fakes::FakeServer probe;
    return probe.url();
  }();
  static const struct {
    std::string address;
    std::string linePrefix;
  } cases[] = {
      {"@closed", "[quartzline] error occurred submitting request, "},
      {"nosuchscheme://127.0.0.1", "[quartzline] error occurred creating request, "},
  };
  for (const auto& c : cases) {
    diag.clear();
    auto client = NewClient(c.address == "@closed" ? closedPort : c.address, "id", "51.0");
    auto status = client->LoginPassword("ops@example.com", "Pa55-secret", "T0KEN-secret");
    ASSERT_FALSE(status.has_value()) << c.address;
    const auto lines = diag.lines();
    ASSERT_EQ(lines.size(), 1u) << c.address;
    EXPECT_EQ(lines[0], c.linePrefix + status.error().message()) << c.address;
    for (const std::string secret : {"Pa55-secret", "T0KEN-secret", "n1:password"}) {
      EXPECT_EQ(diag.raw().find(secret), std::string::npos) << secret;
      EXPECT_EQ(status.error().message().find(secret), std::string::npos) << secret;
    }
  }
}

}  // namespace
}  // namespace quartzline
