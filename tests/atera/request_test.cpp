/*
 * Runs atera::request against an in-process HTTP fake and checks both sides of the exchange: the
 * Answer handed back and the requests the fake recorded. The tests steer the calls through the
 * settings Token, Auth and BaseURL, which have to be assigned before the request they are meant
 * for. An Answer carries data and an optional error side by side, so several tests look at both
 * after one call. A second concern runs through the error tests: messages name the method, path or
 * status of a failed call but must not contain the key.
 */
#include "atera/request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "atera/settings.hpp"
#include "atera_fixture.hpp"

namespace atera_test {
namespace {

using RequestTest = AteraTest;

// The body is expected in data on both sides of the 400 boundary, so a failed call still hands
// over what the server said. On failure the same body is also appended to the message; the 500 row
// has none, so its text ends right after "500: ".
TEST_F(RequestTest, StatusBelow400IsSuccessAndFrom400OnAFailure) {
  static const struct {
    int status;
    const char* body;
    bool fails;
  } cases[] = {
      {200, "{\"a\":1}", false},
      {302, "moved, but nowhere", false},  // a redirection without a target is not followed
      {399, "odd but fine", false},
      {400, "bad input", true},
      {404, "no such thing", true},
      {500, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The route is registered without the query, while the request and the expected message both
    // carry "?page=2&itemsInPage=50". The message must quote the path as the caller gave it.
    fake.reply("GET", "/api/v3/things/7", c.status, c.body);
    atera::Answer answer = atera::request("GET", "things/7?page=2&itemsInPage=50");
    EXPECT_EQ(answer.data, c.body);
    if (c.fails) {
      ASSERT_TRUE(answer.err.has_value());
      EXPECT_EQ(answer.err->message(), "request to 'things/7?page=2&itemsInPage=50' returned status code " +
                                           std::to_string(c.status) + ": " + c.body);
    } else {
      EXPECT_FALSE(answer.err.has_value()) << answer.err->message();
    }
  }
}

// A key made in Atera today: a JWT of several hundred characters.
std::string todaysKey() {
  // Three parts joined by dots. The second is 420 + 4 = 424 characters long and the third 340 + 2
  // = 342; both contain '-' and '_', so a check that accepts only letters and digits would wrongly
  // reject this key.
  return "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCIsImtpZCI6IjRGNkQ4In0." + std::string(420, 'Q') + "x-_9." +
         std::string(340, 'S') + "_-";
}

// Letter case is ignored, but otherwise the text must match exactly: "bearer " with its trailing
// blank and "xapikey" without hyphens give nullopt. Empty text counts as Auto rather than as an
// error.
TEST(AteraAuth, SettingValues) {
  static const struct {
    const char* text;
    std::optional<atera::AuthScheme> scheme;
  } cases[] = {
      {"", atera::AuthScheme::Auto},
      {"auto", atera::AuthScheme::Auto},
      {"AUTO", atera::AuthScheme::Auto},
      {"bearer", atera::AuthScheme::Bearer},
      {"Bearer", atera::AuthScheme::Bearer},
      {"x-api-key", atera::AuthScheme::APIKey},
      {"X-API-KEY", atera::AuthScheme::APIKey},
      {"xapikey", std::nullopt},
      {"jwt", std::nullopt},
      {"bearer ", std::nullopt},
      {"Authorization", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(atera::parseAuthScheme(c.text), c.scheme) << "'" << c.text << "'";
  }
}

TEST_F(RequestTest, TheKeyGoesAsBearerWhenItIsAJWTOrWhenAskedAndAsXApiKeyOtherwise) {
  const std::string jwt = todaysKey();
  // Under Auto a key counts as a JWT when it has exactly three non-empty parts made of base64url
  // letters. The rows break one condition at a time: the number of parts, an empty middle or last
  // part, '=' padding, the '+' and '/' of standard base64, and a blank. The last two rows show
  // that an explicit setting wins over the shape of the key.
  const struct {
    const char* name;
    atera::AuthScheme setting;
    std::string key;
    bool bearer;
  } cases[] = {
      {"today's key", atera::AuthScheme::Auto, jwt, true},
      {"short JWT", atera::AuthScheme::Auto, "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", true},
      {"old 32-character key", atera::AuthScheme::Auto, "0f3a9c1e5b7d2f4a6c8e0b1d3f5a7c9e", false},
      {"two parts", atera::AuthScheme::Auto, "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0", false},
      {"four parts", atera::AuthScheme::Auto, "a.b.c.d", false},
      {"an empty part", atera::AuthScheme::Auto, "eyJh..c2ln", false},
      {"empty signature", atera::AuthScheme::Auto, "eyJh.eyJz.", false},
      {"base64 padding", atera::AuthScheme::Auto, "eyJh.eyJz.c2ln==", false},
      {"standard base64 letters", atera::AuthScheme::Auto, "eyJh.ey+z/.c2ln", false},
      {"a blank inside", atera::AuthScheme::Auto, "eyJh.eyJz.c2 ln", false},
      {"bearer forced on an old key", atera::AuthScheme::Bearer, "0f3a9c1e5b7d2f4a6c8e0b1d3f5a7c9e", true},
      {"x-api-key forced on a JWT", atera::AuthScheme::APIKey, jwt, false},
  };
  fake.reply("GET", "/api/v3/customers", 200, "{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the requests of earlier rows would still be recorded, and the check for exactly
    // one request would fail from the second row on.
    fake.clearRequests();
    atera::Token = c.key;
    atera::Auth = c.setting;
    ASSERT_FALSE(atera::request("GET", "customers").err);
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The key must travel in one header only. The absence of the other is checked too, since
    // sending both would otherwise go unnoticed.
    if (c.bearer) {
      EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + c.key);
      EXPECT_FALSE(requests[0].hasHeader("X-API-KEY"));
    } else {
      EXPECT_EQ(requests[0].header("X-API-KEY"), c.key);
      EXPECT_FALSE(requests[0].hasHeader("Authorization"));
    }
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
  }
}

TEST_F(RequestTest, ARefusedKeyIsNamedAsSuchAndNeverShown) {
  const std::string jwt = todaysKey();
  // Both schemes are tried because the key sits in a different header under each, and hiding it
  // must work for either.
  for (atera::AuthScheme scheme : {atera::AuthScheme::Bearer, atera::AuthScheme::APIKey}) {
    SCOPED_TRACE(static_cast<int>(scheme));
    atera::Token = jwt;
    atera::Auth = scheme;
    // An answer echoing what it got, as a misbehaving proxy might.
    fake.on("GET", "/api/v3/customers", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 401;
      res.set_content(
          "invalid key: " + req.get_header_value("Authorization") + req.get_header_value("X-API-KEY"),
          "text/plain");
    });
    atera::Answer refused = atera::request("GET", "customers?page=1&itemsInPage=50");
    ASSERT_TRUE(refused.err.has_value());
    // For 401 the message is a fixed explanation and the server's body is left out altogether,
    // which is why the whole text can be compared.
    EXPECT_EQ(
        refused.err->message(),
        "request to 'customers?page=1&itemsInPage=50' returned status code 401: Atera refused the API key "
        "(expired, revoked, or lacking the rights for customers, contacts, custom values or agents)");

    fake.on("GET", "/api/v3/customers", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 403;
      res.set_content(
          "forbidden for " + req.get_header_value("Authorization") + req.get_header_value("X-API-KEY"),
          "text/plain");
    });
    atera::Answer forbidden = atera::request("GET", "customers");
    // For 403 the body is quoted, so the key has to be cut out of it. The three checks belong
    // together: the key is gone, the text around it survived, and the marker stands in its place.
    // The first alone would also pass if the body were dropped.
    ASSERT_TRUE(forbidden.err.has_value());
    EXPECT_EQ(forbidden.err->message().find(jwt), std::string::npos);
    EXPECT_NE(forbidden.err->message().find("forbidden for "), std::string::npos);
    EXPECT_NE(forbidden.err->message().find("[redacted]"), std::string::npos);
  }
}

// 304 lies below 400 and so counts as success; an empty body must not be turned into an error.
TEST_F(RequestTest, NotModifiedWithoutBodyIsSuccessWithEmptyData) {
  fake.reply("GET", "/api/v3/customers", 304, "");
  atera::Answer answer = atera::request("GET", "customers");
  EXPECT_FALSE(answer.err.has_value());
  EXPECT_EQ(answer.data, "");
}

TEST_F(RequestTest, UrlIsBaseFollowedByThePathAndHeadersGoWithEveryMethod) {
  fake.reply("GET", "/api/v3/customers", 200, "[]");
  fake.reply("POST", "/api/v3/contacts/5", 200, "{}");
  fake.reply("PUT", "/api/v3/customvalues/contactfield/5/SalesforceID", 200, "");

  EXPECT_FALSE(atera::request("GET", "customers?page=1&itemsInPage=50").err);
  EXPECT_FALSE(atera::request("POST", "contacts/5", std::string("{\"x\":\"\\u003c\"}")).err);
  EXPECT_FALSE(
      atera::request("PUT", "customvalues/contactfield/5/SalesforceID", std::string("{\"Value\":\"003\"}"))
          .err);

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The fake records in order of arrival, and the calls above run one after another, so index 0 is
  // the GET, 1 the POST and 2 the PUT.
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/v3/customers?page=1&itemsInPage=50");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/api/v3/contacts/5");
  EXPECT_EQ(requests[1].body, "{\"x\":\"\\u003c\"}");
  EXPECT_EQ(requests[2].method, "PUT");
  EXPECT_EQ(requests[2].target, "/api/v3/customvalues/contactfield/5/SalesforceID");
  EXPECT_EQ(requests[2].body, "{\"Value\":\"003\"}");
  for (const auto& r : requests) {
    SCOPED_TRACE(r.method);
    if (r.method != "GET") {
      // Sent with its length announced, not in chunks.
      EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
      EXPECT_FALSE(r.hasHeader("Transfer-Encoding"));
    }
  }
  expectAteraHeaders();
}

TEST_F(RequestTest, TransportFailuresNameTheStepMethodAndPath) {
  // A port where nothing listens: the request cannot be sent.
  atera::BaseURL = "http://127.0.0.1:1/api/v3/";
  // The message starts with "doing" when the request was built but could not be sent, and with
  // "creating" when it could not even be built, as in the second half of this test.
  atera::Answer refused = atera::request("POST", "customers/42", std::string("{}"));
  ASSERT_TRUE(refused.err.has_value());
  EXPECT_TRUE(refused.err->message().starts_with("doing POST request to 'customers/42': "))
      << refused.err->message();
  EXPECT_EQ(refused.data, "");

  // A key that cannot travel in a header: the request cannot be made, and the key stays out.
  atera::BaseURL = fake.url() + "/api/v3/";
  atera::Token = "line\nfeed";
  atera::Answer unmade = atera::request("GET", "customers");
  ASSERT_TRUE(unmade.err.has_value());
  EXPECT_TRUE(unmade.err->message().starts_with("creating GET request to 'customers': "))
      << unmade.err->message();
  // Looks for the part of the key before the line feed, so that a message quoting the key only up
  // to the break is caught as well. The error text itself may therefore not use the word "line".
  EXPECT_EQ(unmade.err->message().find("line"), std::string::npos) << unmade.err->message();
  // Neither call may show up here: the first went to another port and the second had to stop
  // before anything was sent.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(RequestTest, TruncatedAnswerIsAReadFailure) {
  fake.on("GET", "/api/v3/customers", [](const httplib::Request&, httplib::Response& res) {
    // Announces 100 bytes, sends 10, then drops the connection.
    res.set_content_provider(100, "application/json",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // Writes the ten bytes on the first call, at offset 0. The next
                               // call writes nothing and returns false, which tells httplib to
                               // give up on the answer with 90 bytes outstanding.
                               if (offset == 0) sink.write("{\"items\":[", 10);
                               return offset == 0;
                             });
  });
  atera::Answer answer = atera::request("GET", "customers?page=1&itemsInPage=50");
  ASSERT_TRUE(answer.err.has_value());
  EXPECT_TRUE(answer.err->message().starts_with("reading GET request to 'customers?page=1&itemsInPage=50': "))
      << answer.err->message();
  EXPECT_EQ(answer.data, "{\"items\":[");  // the bytes that did arrive
}

TEST_F(RequestTest, TheKeyAppearsInNoErrorText) {
  fake.reply("GET", "/api/v3/customers", 401, "{\"message\":\"invalid key\"}");
  std::vector<std::string> messages;
  // value_or supplies a default Error if a call unexpectedly succeeds, so the loop below still
  // gets one message per call instead of reading an empty optional.
  messages.push_back(atera::request("GET", "customers").err.value_or(common::Error()).message());
  atera::BaseURL = "http://127.0.0.1:1/api/v3/";
  messages.push_back(atera::request("GET", "customers").err.value_or(common::Error()).message());
  // The third kind of failure comes from the address itself, after a refusing server and a port
  // where nothing listens. Each takes a different way to its error text.
  atera::BaseURL = "notascheme://127.0.0.1/api/v3/";
  messages.push_back(atera::request("GET", "customers").err.value_or(common::Error()).message());
  for (const auto& m : messages) {
    EXPECT_FALSE(m.empty());
    EXPECT_EQ(m.find(kToken), std::string::npos) << m;
  }
}

}  // namespace
}  // namespace atera_test
