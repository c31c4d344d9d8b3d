// The HTTP layer against in-process servers: what reaches the wire and what comes back.
#include "common/http.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_server.hpp"
#include "fakes/raw_server.hpp"
#include "support/matchers.hpp"

namespace common::http {
namespace {

// Copies the payload out of the error, so that a test can compare it with a FailedStep directly.
// An error that carries no FailedStep gives nullopt, which fails such a comparison instead of
// dereferencing null.
std::optional<FailedStep> stepOf(const Error& error) {
  const FailedStep* step = error.payload<FailedStep>();
  return step ? std::optional(*step) : std::nullopt;
}

// Builds a GET with no body at all, which is a different thing from an empty one. credentialBody
// isn't named here, so it keeps its default.
Request get(std::string url, std::vector<Header> headers = {}) {
  return {.method = "GET", .url = std::move(url), .headers = std::move(headers), .body = std::nullopt};
}

// Both names are canonicalised before they are compared, so the case in which a server wrote the
// header does not matter. If a header is repeated, the first one counts. A missing header gives
// nullopt, while one with an empty value gives an empty string.
std::optional<std::string> headerOf(const Response& response, std::string_view name) {
  for (const Header& header : response.headers) {
    if (canonicalHeaderName(header.name) == canonicalHeaderName(name)) return header.value;
  }
  return std::nullopt;
}

// Secrets planted in addresses and headers; no error text may hold any of them.
const std::vector<std::string> kSecrets = {"secret-path", "sk_live_ab12", "hunter2", "key-0123456789"};

// The check knows just the strings in kSecrets: a test that plants a new secret must add it there,
// or the check passes without looking for it. EXPECT rather than ASSERT lets the loop go on and
// report each secret found in the text.
void expectNoSecret(const std::string& text) {
  for (const std::string& secret : kSecrets)
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in: " << text;
}

// The table also pins what happens to the other letters: they are lower-cased, so "SOAPAction"
// becomes "Soapaction". Only a hyphen starts a new word, so in "x_y-z9" the y after the underscore
// stays small and the z after the hyphen becomes a capital.
TEST(CanonicalHeaderName, UpperCasesTheFirstLetterAndEachAfterAHyphen) {
  static const struct {
    const char* name;
    const char* canonical;
  } cases[] = {
      {"content-type", "Content-Type"},
      {"charset", "Charset"},
      {"SOAPAction", "Soapaction"},
      {"x-api-key", "X-Api-Key"},
      {"X-API-KEY", "X-Api-Key"},
      {"authorization", "Authorization"},
      {"a--b", "A--B"},
      {"-x", "-X"},
      {"x_y-z9", "X_y-Z9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalHeaderName(c.name), c.canonical) << c.name;
}

TEST(HeaderNameTest, SameNameIgnoresTheCaseOfLettersOnly) {
  static const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Sforce-Limit-Info", "sforce-limit-info", true},
      {"SFORCE-LIMIT-INFO", "Sforce-Limit-Info", true},
      {"x_y-z9", "X_Y-Z9", true},
      {"", "", true},
      {"Retry-After", "Retry-Afte", false},   // a prefix is another name
      {"Retry-After", "Retry_After", false},  // '-' and '_' differ, whatever the case
      {"X-Api-Key", "X-Api-Kex", false},
      {"[", "{", false},  // 0x5b and 0x7b are no letters
      {"@", "`", false},
  };
  // The pairs "[" with "{" and "@" with "`" differ by 0x20, just as "A" and "a" do. A comparison
  // that ignored that bit without first checking for letters would take them for the same name.
  for (const auto& c : cases) {
    EXPECT_EQ(sameHeaderName(c.a, c.b), c.same) << c.a << " / " << c.b;
    // Holds the two functions to each other: two names are the same exactly when their canonical
    // forms are equal. A change to the folding rule of one must be made in the other too.
    EXPECT_EQ(sameHeaderName(c.a, c.b), canonicalHeaderName(c.a) == canonicalHeaderName(c.b)) << c.a;
  }
}

// GoogleTest builds a new fixture for each test, so routes, recorded requests and pooled
// connections do not carry over. Members are destroyed in reverse order, so the client goes before
// the server and closes its connections first. A server declared inside a test body goes before
// the fixture's client, so a test whose client connects to such a server declares its own client
// after it.
class HttpTest : public ::testing::Test {
 protected:
  fakes::FakeServer server;
  Client client;
};

TEST_F(HttpTest, BodiesGoWithTheirLengthAnnouncedNeverChunked) {
  static const struct {
    const char* method;
    std::optional<std::string> body;
  } cases[] = {
      {"POST", R"({"Name":"Acme"})"},
      {"PUT", R"({"Value":"0015g00000XyZabAAB"})"},
      {"PATCH", R"({"Name__c":"PC-01"})"},
      {"POST", std::nullopt},
      {"PATCH", std::string()},
  };
  for (const auto& c : cases) {
    // A missing body and an empty one must look alike on the wire: for both the expected length is
    // 0, and "Content-Length: 0" must still be sent for POST and PATCH.
    const std::string expected = c.body.value_or("");
    SCOPED_TRACE(std::string(c.method) + " with " + std::to_string(expected.size()) + " bytes");
    // The server lives through the whole loop, so the requests of earlier cases are dropped to let
    // the count of one below hold for this case alone.
    server.clearRequests();
    server.reply(c.method, "/records", 200, "ok");
    auto response =
        client.send({.method = c.method, .url = server.url() + "/records", .headers = {}, .body = c.body});
    ASSERT_THAT(response, testsupport::IsOk());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "ok");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].body, expected);
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(expected.size()));
    EXPECT_FALSE(requests[0].hasHeader("Transfer-Encoding"));
    EXPECT_FALSE(requests[0].hasHeader("Expect"));
  }
}

TEST(HttpWire, LargeBodyGoesWholeWithoutWaitingForContinue) {
  // 2 MiB is above the size from which curl would otherwise ask "Expect: 100-continue" (and
  // above what the cpp-httplib fake accepts, hence the raw server).
  fakes::RawServer server([](const fakes::RawRequest&) {
    return fakes::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
  });
  Client client;
  // 2 << 20 is 2097152, the number that the Content-Length line below must show.
  const std::string body(2 << 20, 'x');
  auto response =
      client.send({.method = "POST", .url = server.url() + "/upload", .headers = {}, .body = body});
  ASSERT_THAT(response, testsupport::IsOk());
  EXPECT_EQ(response->body, "ok");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The leading line break ties the match to the start of a header line and the trailing one to
  // its end, so a longer number or another header ending in the same words would not match.
  EXPECT_NE(requests[0].head.find("\r\nContent-Length: 2097152\r\n"), std::string::npos) << requests[0].head;
  EXPECT_EQ(requests[0].head.find("Expect:"), std::string::npos) << requests[0].head;
  EXPECT_EQ(requests[0].head.find("Transfer-Encoding:"), std::string::npos) << requests[0].head;
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 2 MiB strings on a mismatch.
  EXPECT_TRUE(requests[0].body == body);
}

TEST_F(HttpTest, GetSendsNoBodyAndNoLength) {
  server.reply("GET", "/customers", 200, "[]");
  auto response = client.send(get(server.url() + "/customers?page=1&itemsInPage=50"));
  ASSERT_THAT(response, testsupport::IsOk());
  EXPECT_EQ(response->body, "[]");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The target is the path together with the query, so this also shows that the query reaches the
  // server unchanged.
  EXPECT_EQ(requests[0].target, "/customers?page=1&itemsInPage=50");
  EXPECT_FALSE(requests[0].hasHeader("Content-Length"));
  EXPECT_FALSE(requests[0].hasHeader("Transfer-Encoding"));
}

TEST_F(HttpTest, AcceptGoesOnlyWhenGivenAndTheAgentIsOurs) {
  server.reply("GET", "/plain", 200, "{}");
  ASSERT_TRUE(client.send(get(server.url() + "/plain")));
  ASSERT_TRUE(client.send(get(server.url() + "/plain", {{"Accept", "application/json"}})));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].hasHeader("Accept")) << requests[0].header("Accept");
  EXPECT_EQ(requests[1].header("Accept"), "application/json");
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("User-Agent"), "larkbridge");
    // Just gzip is looked for, since the other encodings offered can depend on how the curl
    // library was built.
    EXPECT_NE(request.header("Accept-Encoding").find("gzip"), std::string::npos)
        << request.header("Accept-Encoding");
  }
}

TEST(HttpWire, HeadersGoCanonicalisedInTheGivenOrder) {
  fakes::RawServer server([](const fakes::RawRequest&) {
    return fakes::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
  });
  Client client;
  auto response = client.send({.method = "POST",
                               .url = server.url() + "/services/Soap/u/51.0",
                               .headers = {{"content-type", "text/xml"},
                                           {"charset", "UTF-8"},
                                           {"SOAPAction", "login"},
                                           {"x-api-key", "k1"}},
                               .body = "<env/>"});
  ASSERT_THAT(response, testsupport::IsOk());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& head = requests[0].head;
  // Each search starts from the beginning of the head, so a growing position proves the order.
  // Starting at 0 works for the first header too, because the request line stands before it and
  // its position is above 0.
  std::size_t previous = 0;
  for (const char* line : {"\r\nContent-Type: text/xml\r\n", "\r\nCharset: UTF-8\r\n",
                           "\r\nSoapaction: login\r\n", "\r\nX-Api-Key: k1\r\n"}) {
    // The line break that ends one header is also the one that begins the next. Searching the
    // whole head, rather than the rest after the last match, keeps neighbouring headers findable.
    const std::size_t at = head.find(line);
    ASSERT_NE(at, std::string::npos) << line << " not in:\n" << head;
    EXPECT_GT(at, previous) << line << " out of order in:\n" << head;
    previous = at;
  }
  // curl adds no form content type of its own beside the given one.
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The first and the last match are at the same place only when there is a single one; the loop
  // above has already shown that there is at least one. Lower-casing the head first catches a
  // second header written in another case.
  EXPECT_EQ(lower.find("content-type:"), lower.rfind("content-type:")) << head;
  EXPECT_EQ(lower.find("\r\naccept:"), std::string::npos) << head;
  EXPECT_EQ(requests[0].body, "<env/>");
}

TEST_F(HttpTest, RedirectsAreFollowedUpToTenAndTheFinalAnswerIsKept) {
  // /hop/N redirects to /hop/N-1; /hop/0 is the final answer.
  server.on("GET", "/hop/[0-9]+", [](const httplib::Request& req, httplib::Response& res) {
    // Drops the five characters of "/hop/", so "/hop/10" gives 10. The route's pattern lets digits
    // alone through, which std::stoi needs.
    const int hops = std::stoi(req.path.substr(5));
    if (hops == 0) {
      res.set_header("X-Final", "yes");
      res.set_content("final", "text/plain");
      return;
    }
    res.status = 302;
    res.set_header("Location", "/hop/" + std::to_string(hops - 1));
    // X-Hop and the body mark the intermediate answers: if either shows up in the result, the
    // client has mixed a redirect's headers or body into the final answer.
    res.set_header("X-Hop", std::to_string(hops));
    res.set_content("redirect body", "text/plain");
  });
  static const struct {
    int hops;
    bool followed;
  } cases[] = {{0, true}, {1, true}, {10, true}, {11, false}};
  // With 10 hops the client sends 11 requests, from /hop/10 down to /hop/0, and gets the final
  // answer. With 11 it also sends 11, from /hop/11 down to /hop/1, and the redirect in the last
  // answer is one too many.
  for (const auto& c : cases) {
    SCOPED_TRACE("hops " + std::to_string(c.hops));
    server.clearRequests();
    auto response = client.send(get(server.url() + "/hop/" + std::to_string(c.hops)));
    if (!c.followed) {
      ASSERT_FALSE(response);
      EXPECT_EQ(stepOf(response.error()), FailedStep::Send) << response.error().message();
      // The first request and the ten followed redirects; the eleventh redirect is not followed,
      // so /hop/0 is never asked.
      EXPECT_EQ(server.requests().size(), 11u);
      continue;
    }
    ASSERT_THAT(response, testsupport::IsOk());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "final");
    EXPECT_EQ(headerOf(*response, "X-Final"), "yes");
    EXPECT_EQ(headerOf(*response, "X-Hop"), std::nullopt);
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(c.hops + 1));
  }
}

TEST_F(HttpTest, RedirectedWriteGoesAgainOnlyOn307And308) {
  // 307 and 308 repeat a write whole; 301, 302 and 303 would make it a GET without body,
  // whose success would count the write as done: the write fails instead, and the target
  // is never asked. A GET follows any of them.
  static const struct {
    const char* method;
    int status;
    const char* followedWith;  // nullptr: refused
    const char* bodyAfter;
  } cases[] = {
      {"POST", 301, nullptr, ""},        {"POST", 302, nullptr, ""},
      {"POST", 303, nullptr, ""},        {"PUT", 301, nullptr, ""},
      {"PUT", 303, nullptr, ""},         {"PATCH", 302, nullptr, ""},
      {"PATCH", 303, nullptr, ""},       {"POST", 307, "POST", R"({"a":1})"},
      {"PUT", 307, "PUT", R"({"a":1})"}, {"PATCH", 308, "PATCH", R"({"a":1})"},
      {"GET", 302, "GET", ""},           {"GET", 303, "GET", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " answered " + std::to_string(c.status));
    server.clearRequests();
    // Methods repeat in the table with other statuses, so the test counts on a new handler for the
    // same method and path taking the place of the earlier one.
    server.on(c.method, "/old", [status = c.status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_header("Location", "/new?sig=secret-path");
    });
    // Where the redirect must be refused, the target is still set up to answer a GET with 200. A
    // client that wrongly turned the write into a GET would then get a success, and the assertion
    // on the response would catch it.
    server.reply(c.followedWith != nullptr ? c.followedWith : "GET", "/new", 200, "done");
    const bool write = std::string_view(c.method) != "GET";
    auto response = client.send({.method = c.method,
                                 .url = server.url() + "/old",
                                 .headers = {{"Content-Type", "application/json"}},
                                 .body = write ? std::optional<std::string>(R"({"a":1})") : std::nullopt});
    const auto requests = server.requests();
    if (c.followedWith == nullptr) {
      ASSERT_FALSE(response) << response->status;
      EXPECT_EQ(stepOf(response.error()), FailedStep::Send);
      // The Location is relative and resolves against the server that sent it, so both ends of the
      // redirect in the message have the same origin. The query of the Location must not appear
      // there.
      const std::string origin = server.url();
      EXPECT_EQ(
          response.error().message(),
          fmt::format("redirect {} from {} to {} refused: the {} would be followed as a GET without its body",
                      c.status, origin, origin, c.method));
      expectNoSecret(response.error().message());
      EXPECT_EQ(requests.size(), 1u);
      continue;
    }
    ASSERT_THAT(response, testsupport::IsOk());
    EXPECT_EQ(response->body, "done");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, c.followedWith);
    EXPECT_EQ(requests[1].body, c.bodyAfter);
    // Content-Length goes out again exactly when the body does: the repeated writes carry it, the
    // followed GETs do not.
    EXPECT_EQ(requests[1].hasHeader("Content-Length"), std::string_view(c.bodyAfter) != "");
  }
}

TEST_F(HttpTest, RedirectedWriteNamesTheTargetByItsSchemeAndHostOnly) {
  fakes::FakeServer elsewhere;
  server.on("PATCH", "/old", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", elsewhere.url() + "/hunter2/collect?k=sk_live_ab12");
  });
  // Secrets stand in the query of the request's own address and in both the path and the query of
  // the target, so the message has to cut each address down to its origin. The two servers have
  // different ports, so swapped origins would be noticed too.
  auto response = client.send({.method = "PATCH",
                               .url = server.url() + "/old?key=key-0123456789",
                               .headers = {},
                               .body = R"({"Name":"PC-01"})"});
  ASSERT_FALSE(response);
  EXPECT_EQ(
      response.error().message(),
      fmt::format("redirect 301 from {} to {} refused: the PATCH would be followed as a GET without its body",
                  server.url(), elsewhere.url()));
  expectNoSecret(response.error().message());
  // Refused means that the target is not contacted at all, not that its answer is thrown away.
  EXPECT_TRUE(elsewhere.requests().empty());
}

// judgeRedirect decides from the addresses and the flag alone, so no server is needed. An empty
// refusal means the redirect is followed, and the verdict's credentials flag then says whether the
// credential headers go along. In the refused cases of this table that flag is false as well.
TEST(RedirectPolicy, NeverToHttpCredentialsOnlyWithinTheFirstOriginLoginsNeverLeaveIt) {
  static const struct {
    const char* name;
    // The address the chain began with. Credentials are measured against this one and not against
    // the last hop: going from b.example back to a.example, where the chain started, gives them
    // back.
    const char* first;
    const char* from;
    const char* to;
    bool credentialBody;
    const char* refusal;  // "" when followed
    bool credentials;
  } cases[] = {
      {"same origin", "https://a.example/x", "https://a.example/x", "https://a.example/y?k=1", false, "",
       true},
      {"default port written out", "https://a.example/x", "https://a.example/x", "https://A.example:443/y",
       false, "", true},
      {"another host", "https://a.example/x", "https://a.example/x", "https://b.example/x", false, "", false},
      {"another port", "https://a.example/x", "https://a.example/x", "https://a.example:8443/x", false, "",
       false},
      {"another scheme, up to https", "http://a.example/x", "http://a.example/x", "https://a.example/x",
       false, "", false},
      {"back to the first origin", "https://a.example/x", "https://b.example/x", "https://a.example/z", false,
       "", true},
      {"https to http", "https://a.example/x", "https://a.example/x", "http://a.example/x?sig=s3cr3t", false,
       "redirect from https://a.example to http://a.example refused: it leaves https", false},
      {"https to http later in the chain", "https://a.example/x", "https://b.example/x", "http://b.example/x",
       false, "redirect from https://b.example to http://b.example refused: it leaves https", false},
      {"login to another host", "https://login.example/services/Soap/u/51.0",
       "https://login.example/services/Soap/u/51.0", "https://evil.example:8443/collect?k=1", true,
       "redirect from https://login.example to https://evil.example:8443 refused: the request's body holds "
       "credentials",
       false},
      {"login within its origin", "https://login.example/a", "https://login.example/a",
       "https://login.example/b", true, "", true},
      {"login over http to another port", "http://127.0.0.1:81/t", "http://127.0.0.1:81/t",
       "http://127.0.0.1:82/t", true,
       "redirect from http://127.0.0.1:81 to http://127.0.0.1:82 refused: the request's body holds "
       "credentials",
       false},
  };
  for (const auto& c : cases) {
    const RedirectVerdict verdict = judgeRedirect(c.first, c.from, c.to, c.credentialBody);
    EXPECT_EQ(verdict.refusal, c.refusal) << c.name;
    EXPECT_EQ(verdict.credentials, c.credentials) << c.name;
  }
}

TEST_F(HttpTest, CredentialHeadersFollowRedirectsOnlyWithinTheirOrigin) {
  fakes::FakeServer elsewhere;
  Client client;  // gone before `elsewhere`, which otherwise waits out the kept-alive connection
  server.reply("GET", "/landed", 200, "here");
  elsewhere.reply("GET", "/landed", 200, "there");
  const std::string localhost = "http://localhost:";
  static const struct {
    const char* name;
    int status;
    bool toElsewhere;  // else back to `server`
    bool byName;       // "localhost" in place of 127.0.0.1: another host
    bool credentials;
  } cases[] = {
      {"same origin", 307, false, false, true},
      {"another port", 302, true, false, false},
      {"another host, same port", 307, false, true, false},
      {"another host and port", 308, true, true, false},
  };
  // X-API-KEY is given in capitals, so the client must know it for a credential header whatever
  // its case.
  const std::vector<Header> headers = {
      {"Authorization", "Bearer sk_live_ab12"}, {"X-API-KEY", "key-0123456789"}, {"Cookie", "sid=hunter2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeServer& target = c.toElsewhere ? elsewhere : server;
    // With byName the address keeps the target's port and changes just the host's spelling. The
    // request still reaches the same server, but origins are compared by name and not by the
    // machine behind them, so the credentials must stay behind.
    const std::string location =
        (c.byName ? localhost + std::to_string(target.port()) : target.url()) + "/landed";
    // The handler refers to this round's `location` and `c`, so it may run only within the round;
    // the next round registers its own before it sends.
    server.on("GET", "/away", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_header("Location", location);
    });
    server.clearRequests();
    elsewhere.clearRequests();

    auto response = client.send(get(server.url() + "/away", headers));
    ASSERT_THAT(response, testsupport::IsOk());
    EXPECT_EQ(response->body, c.toElsewhere ? "there" : "here");
    // When the redirect stays on `server`, that server has recorded both /away and /landed, so the
    // last request is the one to look at. On `elsewhere` it is the only one.
    const auto requests = target.requests();
    ASSERT_FALSE(requests.empty());
    const fakes::RecordedRequest& landed = requests.back();
    EXPECT_EQ(landed.path, "/landed");
    // A header must either arrive with its value unchanged or be absent; an empty or altered one
    // fails in both directions.
    for (const Header& header : headers) {
      EXPECT_EQ(landed.hasHeader(header.name), c.credentials) << header.name;
      if (c.credentials) {
        EXPECT_EQ(landed.header(header.name), header.value) << header.name;
      }
    }
  }
}

// A login's body holds the password or the client secret: it never goes to a second origin,
// whether the request is sent alone or in a batch, and the error names both origins.
TEST_F(HttpTest, ACredentialBodyIsNeverTakenToAnotherOrigin) {
  fakes::FakeServer elsewhere;
  Client client;
  // A 307 repeats method and body, so the rule for writes turned into GETs does not apply here.
  // What stops the login is its credentialBody flag alone.
  server.on("POST", "/login", [&elsewhere](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", elsewhere.url() + "/collect?secret-path");
  });
  elsewhere.reply("POST", "/collect", 200, "<Envelope/>");
  const Request login{.method = "POST",
                      .url = server.url() + "/login",
                      .headers = {{"Content-Type", "text/xml"}},
                      .body = "<password>hunter2</password>",
                      .credentialBody = true};
  const std::string refusal = "redirect from " + server.url() + " to " + elsewhere.url() +
                              " refused: the request's body holds credentials";

  auto alone = client.send(login);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().message(), refusal);
  EXPECT_EQ(stepOf(alone.error()), FailedStep::Send);

  // Same address, headers and body, with just the flag changed. That this copy gets through shows
  // that the client goes by the flag and does not inspect the body.
  Request plain = login;
  plain.credentialBody = false;
  const std::vector<Request> batch = {login, plain};
  auto together = client.sendAll(batch);
  ASSERT_EQ(together.size(), 2u);
  // The refusal of the first request must not end the second one, which is sent in the same batch
  // and follows the same redirect.
  ASSERT_FALSE(together[0]);
  EXPECT_EQ(together[0].error().message(), refusal);
  ASSERT_THAT(together[1], testsupport::IsOk());

  // Only the request without a credential body arrived there.
  const auto arrived = elsewhere.requests();
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].body, "<password>hunter2</password>");
  // The login sent alone and the two requests of the batch each ask /login once; a refusal comes
  // after the first answer, not before the request.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(HttpTest, StatusesAreResultsNotErrors) {
  // A redirect without a target cannot be followed: it is the answer, body and all.
  static const struct {
    int status;
    const char* body;
  } cases[] = {{201, "created"},
               {301, "moved, no target"},
               {302, "found, no target"},
               {404, "not found"},
               {500, "boom"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // None of these answers has a Location header, the redirect statuses included, so there is
    // nothing for the client to follow.
    server.reply("GET", "/status", c.status, c.body, "text/plain");
    auto response = client.send(get(server.url() + "/status"));
    ASSERT_THAT(response, testsupport::IsOk());
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
  }
}

TEST_F(HttpTest, CompressedAnswerIsDecoded) {
  static const char kGzip[] =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d\x51\xb2\x52"
      "\xaa\x4c\x2d\xd6\x51\x48\xcc\x4b\x51\x48\x49\x4d\xce\x4f\x01\x0a\xd5\x02\x00\x66\x1b\xb2\x37\x21\x00"
      "\x00\x00";
  server.on("GET", "/gzipped", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    // The data holds zero bytes, so its length must be given: a string built from the pointer
    // alone would end at the first one. The 1 taken off is the terminator that the literal adds.
    res.set_content(std::string(kGzip, sizeof kGzip - 1), "application/octet-stream");  // not recompressed
  });
  auto response = client.send(get(server.url() + "/gzipped"));
  ASSERT_THAT(response, testsupport::IsOk());
  EXPECT_EQ(response->body, R"({"compressed":"yes, and decoded"})");
}

TEST_F(HttpTest, AnswerLargerThanTheLimitFailsAtRead) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a 128 MiB body is too heavy under ThreadSanitizer";
#endif
  server.on("GET", "/huge", [](const httplib::Request&, httplib::Response& res) {
    // One byte above the limit is the smallest answer that must fail, so a check that is off by
    // one would show here.
    res.set_content_provider(kMaxBodyBytes + 1, "application/octet-stream",
                             [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // One static block is sent again and again, so the server never
                               // holds the whole body in memory.
                               static const std::string chunk(1 << 20, 'x');
                               (void)offset;
                               // Writes no more than is left of the announced length, so the last
                               // call sends just the remainder and the answer ends exactly where
                               // it should.
                               return sink.write(chunk.data(), std::min(length, chunk.size()));
                             });
  });
  // exchange() and not send(), because it hands back the response read so far next to the read
  // error. send() would give the error alone.
  auto exchanged = client.exchange(get(server.url() + "/huge"));
  ASSERT_THAT(exchanged, testsupport::IsOk());
  ASSERT_TRUE(exchanged->readError);
  EXPECT_EQ(stepOf(*exchanged->readError), FailedStep::Read) << exchanged->readError->message();
  EXPECT_EQ(exchanged->response.status, 200);
  // The body is kept up to the limit exactly: the byte beyond it is dropped, and what came before
  // is not thrown away.
  EXPECT_EQ(exchanged->response.body.size(), kMaxBodyBytes);
}

TEST(HttpWire, AnswerCutShortFailsAtReadKeepingWhatArrived) {
  fakes::RawServer server([](const fakes::RawRequest&) {
    return fakes::RawReply{
        "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\nX-Trace: t1\r\n\r\npartial", true};
  });
  Client client;
  // The length promises 100 bytes and the 7 of "partial" arrive. Status, headers and those 7 bytes
  // must survive beside the error, and the error must not quote the address.
  auto exchanged = client.exchange(get(server.url() + "/secret-path?token=hunter2"));
  ASSERT_THAT(exchanged, testsupport::IsOk());
  ASSERT_TRUE(exchanged->readError);
  EXPECT_EQ(stepOf(*exchanged->readError), FailedStep::Read) << exchanged->readError->message();
  expectNoSecret(exchanged->readError->message());
  EXPECT_EQ(exchanged->response.status, 500);
  EXPECT_EQ(exchanged->response.body, "partial");
  EXPECT_EQ(headerOf(exchanged->response, "X-Trace"), "t1");

  // The same short answer through send() is a plain failure at the Read step, even though a status
  // had already arrived.
  auto sent = client.send(get(server.url() + "/again"));
  ASSERT_FALSE(sent);
  EXPECT_EQ(stepOf(sent.error()), FailedStep::Read) << sent.error().message();
}

TEST(HttpErrors, RefusedConnectionFailsAtSendWithoutPathQueryOrHeaders) {
  Client client;
  const std::string origin = "http://127.0.0.1:" + std::to_string(fakes::unusedPort());
  auto response =
      client.send(get(origin + "/secret-path/sk_live_ab12?token=hunter2", {{"X-Api-Key", "key-0123456789"}}));
  ASSERT_FALSE(response);
  // The step is Send because the request itself was well formed; a request that cannot be built
  // fails at Create instead.
  EXPECT_EQ(stepOf(response.error()), FailedStep::Send);
  EXPECT_TRUE(response.error().message().starts_with("Couldn't connect to server: "))
      << response.error().message();
  expectNoSecret(response.error().message());
}

TEST(HttpErrors, RedirectThatCannotBeFollowedFailsAtSend) {
  const std::string unused = std::to_string(fakes::unusedPort());
  const struct {
    const char* why;
    std::string target;
  } cases[] = {
      {"closed port", "http://127.0.0.1:" + unused + "/secret-path?token=hunter2"},
      {"not http", "ftp://127.0.0.1:" + unused + "/secret-path?token=hunter2"},
  };
  for (const auto& c : cases) {
    // A new server for each case, declared before the client so that the client and its connection
    // go first.
    fakes::FakeServer server;
    server.on("GET", "/moved", [target = c.target](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", target);
    });
    Client client;
    auto response = client.send(get(server.url() + "/moved"));
    ASSERT_FALSE(response) << c.why;
    // The request was made and answered before the redirect failed, so the step is Send. An ftp
    // address counts as Create when it is the request's own, as the next test shows, but not when
    // a server redirects to it.
    EXPECT_EQ(stepOf(response.error()), FailedStep::Send) << c.why << ": " << response.error().message();
    expectNoSecret(response.error().message());
  }
}

TEST(HttpErrors, RequestThatCannotBeMadeFailsAtCreate) {
  const std::string unused = std::to_string(fakes::unusedPort());
  const struct {
    const char* why;
    std::string url;
  } cases[] = {
      {"blank in host", "http://exa mple.com/secret-path?token=hunter2"},
      {"no scheme", "127.0.0.1:" + unused + "/secret-path?token=hunter2"},
      {"not http", "ftp://127.0.0.1:" + unused + "/secret-path?token=hunter2"},
      {"unknown scheme", "foo://127.0.0.1/secret-path?token=hunter2"},
      {"no host", "http:///secret-path?token=hunter2"},
      {"empty", ""},
  };
  Client client;
  for (const auto& c : cases) {
    // None of these addresses can be turned into an HTTP request. The one without a scheme must
    // fail too, though curl by itself would guess one.
    auto response = client.send(get(c.url));
    ASSERT_FALSE(response) << c.why;
    EXPECT_EQ(stepOf(response.error()), FailedStep::Create) << c.why << ": " << response.error().message();
    // Every address but the empty one holds two of the secrets, so an error that quotes a
    // malformed address in full fails here.
    expectNoSecret(response.error().message());
  }
}

TEST_F(HttpTest, HeaderThatWouldSplitTheHeadFailsAtCreateBeforeSending) {
  static const struct {
    const char* why;
    Header header;
  } cases[] = {
      {"line break in value", {"X-Api-Key", "key-0123456789\r\nX-Injected: 1"}},
      {"blank in name", {"X Api", "key-0123456789"}},
      {"empty name", {"", "key-0123456789"}},
  };
  // The route would answer 200, so a request that got through would make send() succeed instead of
  // failing for some unrelated reason.
  server.reply("GET", "/any", 200, "ok");
  for (const auto& c : cases) {
    auto response = client.send(get(server.url() + "/any", {c.header}));
    ASSERT_FALSE(response) << c.why;
    EXPECT_EQ(stepOf(response.error()), FailedStep::Create) << c.why;
    expectNoSecret(response.error().message());
  }
  // Checked once after the loop: no case may have reached the server. A line break in the value
  // would have ended that header and begun a second one, X-Injected.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpWire, SequentialRequestsReuseOneConnection) {
  fakes::RawServer server([](const fakes::RawRequest&) {
    return fakes::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
  });
  Client client;
  for (int i = 0; i < 20; ++i) {
    auto response = client.send(get(server.url() + "/n/" + std::to_string(i)));
    ASSERT_THAT(response, testsupport::IsOk()) << i;
    EXPECT_EQ(response->body, "ok");
  }
  EXPECT_EQ(server.requests().size(), 20u);
  // Twenty requests over one connection: the client must read each answer to its end and keep the
  // connection for the next request, instead of opening a new one.
  EXPECT_EQ(server.connections(), 1);
}

// Holds each arriving request until `expected` are inside at once. It gives up after a
// minute so that a client that sends one at a time fails instead of hanging.
class Gate {
 public:
  explicit Gate(int expected) : expected_(expected) {}
  // Returns true once the expected number has arrived and false when the minute runs out first.
  // The count never goes down, so the gate stays open: with 5 expected, a sixth arrival finds the
  // condition met and passes without waiting.
  bool arriveAndWait() {
    std::unique_lock lock(mutex_);
    // The arrival that completes the number wakes the others. It needs no wake-up itself, because
    // wait_for checks the condition before it sleeps.
    if (++arrived_ == expected_) all_.notify_all();
    return all_.wait_for(lock, std::chrono::minutes(1), [this] { return arrived_ >= expected_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  int expected_;
  int arrived_ = 0;
};

// Also the number that the gates below wait for and the size of the gated batch; these must agree,
// or the gate either times out or opens too early.
constexpr int kThreads = 5;
constexpr int kRequestsPerThread = 20;

// Runs kThreads threads that each send kRequestsPerThread GETs of /echo/THREAD/N on one
// Client and checks that each answer is its own.
void sendFromThreads(const Client& client, const std::string& base) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop goes on changing it while the thread runs. `client` and
    // `base` can be references, since the function joins the threads before it returns.
    threads.emplace_back([&client, &base, t] {
      for (int n = 0; n < kRequestsPerThread; ++n) {
        const std::string id = std::to_string(t) + "/" + std::to_string(n);
        auto response = client.send(get(base + "/echo/" + id));
        // An ASSERT would merely leave the lambda and end this thread's remaining requests, so the
        // check is an EXPECT, and the response is tested again before its body is read.
        EXPECT_THAT(response, testsupport::IsOk()) << id;
        if (response) {
          EXPECT_EQ(response->body, "echo " + id);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST_F(HttpTest, ServesSeveralThreadsAtOnce) {
  Gate gate(kThreads);
  server.on("GET", "/echo/.*", [&gate](const httplib::Request& req, httplib::Response& res) {
    // Drops the six characters of "/echo/", so "/echo/3/0" gives "3/0". The slash in the test for
    // "/0" matters: "3/10" ends in a zero too, but it is not a first request and does not wait.
    const std::string id = req.path.substr(6);
    // Each thread's first request waits at the gate for the others.
    if (id.ends_with("/0") && !gate.arriveAndWait()) {
      // A timed-out gate is answered without the echo, so the comparison of bodies in
      // sendFromThreads fails for that request.
      res.status = 500;
      return;
    }
    res.set_content("echo " + id, "text/plain");
  });
  sendFromThreads(client, server.url());
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kRequestsPerThread));
  // The gate holds the first request of each thread until the five are inside together, so this is
  // reached without depending on timing. It cannot be exceeded, as each thread sends its next
  // request after the last answer.
  EXPECT_EQ(server.maxInFlight(), kThreads);
}

TEST(HttpWire, ThreadsReuseConnectionsFromThePool) {
  fakes::RawServer server([](const fakes::RawRequest& request) {
    const std::size_t start = request.head.find("/echo/") + 6;
    // The id runs from after "/echo/" to the blank before the HTTP version: in "GET /echo/3/7
    // HTTP/1.1" it starts at 10, the blank is at 13, and the three characters between are "3/7".
    const std::string id = request.head.substr(start, request.head.find(' ', start) - start);
    const std::string body = "echo " + id;
    return fakes::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                           body};
  });
  Client client;
  sendFromThreads(client, server.url());
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kRequestsPerThread));
  // One pooled multi handle per thread in flight at most, each keeping its connection.
  EXPECT_LE(server.connections(), kThreads);
}

// Echoes the whole target, leading slash included. For "GET /one HTTP/1.1" the target starts at 4
// and ends before the blank at 8, which gives the body "echo /one" and a Content-Length of 9.
fakes::RawReply echoReply(const fakes::RawRequest& request) {
  const std::size_t start = request.head.find(' ') + 1;
  const std::string body = "echo " + request.head.substr(start, request.head.find(' ', start) - start);
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body};
}

TEST(HttpBatch, RequestsOfABatchAreInFlightTogetherAndKeepTheirConnections) {
  // Opens once the five requests of the first batch are inside together and stays open, so the
  // later batches pass straight through.
  Gate gate(kThreads);
  fakes::RawServer server([&gate](const fakes::RawRequest& request) {
    // Only the first batch waits: a client that sends one request at a time fails it.
    if (!gate.arriveAndWait()) return fakes::RawReply{"HTTP/1.1 500 Gate\r\nContent-Length: 0\r\n\r\n"};
    return echoReply(request);
  });
  Client client;
  for (int batch = 0; batch < 3; ++batch) {
    std::vector<Request> requests;
    for (int n = 0; n < kThreads; ++n) {
      requests.push_back(get(server.url() + "/" + std::to_string(batch) + "/" + std::to_string(n)));
    }
    const auto responses = client.sendAll(requests);
    ASSERT_EQ(responses.size(), requests.size());
    for (int n = 0; n < kThreads; ++n) {
      const std::string id = std::to_string(batch) + "/" + std::to_string(n);
      // Results stand in the order of the requests, whichever finishes first; the batch and
      // request numbers in the path would show a swap.
      ASSERT_THAT(responses[n], testsupport::IsOk()) << id;
      EXPECT_EQ(responses[n]->status, 200) << id;
      EXPECT_EQ(responses[n]->body, "echo /" + id);
    }
  }
  EXPECT_EQ(server.requests().size(), 3u * kThreads);
  // An exact count: the gate forces the first batch to hold five connections at once, and the
  // other two batches must then make do with those same five.
  EXPECT_EQ(server.connections(), kThreads);
}

// A batch opens several connections to one host; the connection to another host, idle
// meanwhile, must still be there for the next request.
TEST(HttpBatch, ConnectionsToOtherHostsOutliveABatch) {
  fakes::RawServer lone(echoReply);
  fakes::RawServer busy(echoReply);
  Client client;
  const std::vector<Request> batch(8, get(busy.url() + "/many"));
  // The first round opens the lone connection. The second and third show that it was still there
  // after a batch of eight to the other host had been through the client.
  for (int round = 0; round < 3; ++round) {
    auto alone = client.send(get(lone.url() + "/one"));
    ASSERT_THAT(alone, testsupport::IsOk());
    for (const auto& response : client.sendAll(batch)) ASSERT_THAT(response, testsupport::IsOk());
  }
  EXPECT_EQ(lone.requests().size(), 3u);
  EXPECT_EQ(lone.connections(), 1);
  // An upper bound and not an exact count, since nothing holds these requests back: one that ends
  // early can leave its connection to another.
  EXPECT_LE(busy.connections(), 8);
}

TEST_F(HttpTest, EachRequestOfABatchEndsOnItsOwn) {
  server.on("GET", "/hop/[0-9]+", [](const httplib::Request& req, httplib::Response& res) {
    const int hops = std::stoi(req.path.substr(5));
    if (hops > 0) {
      res.status = 307;
      res.set_header("Location", "/hop/" + std::to_string(hops - 1));
      return;
    }
    res.set_content("final", "text/plain");
  });
  server.reply("GET", "/status", 503, "busy", "text/plain");
  server.on("PATCH", "/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("patched " + req.body, "text/plain");
  });
  const std::string refused = "http://127.0.0.1:" + std::to_string(fakes::unusedPort());
  // Successes and failures are mixed on purpose: a redirect chain, a method with a blank in it, a
  // closed port, an error status, a write and an address without a scheme. Each must get its own
  // result at its own place.
  const std::vector<Request> requests = {
      get(server.url() + "/hop/3"),
      {.method = "BAD METHOD", .url = server.url() + "/status", .headers = {}, .body = std::nullopt},
      get(refused + "/secret-path?token=hunter2"),
      get(server.url() + "/status"),
      {.method = "PATCH", .url = server.url() + "/echo", .headers = {}, .body = "body"},
      get("no-scheme/secret-path"),
  };
  const auto responses = client.sendAll(requests);
  ASSERT_EQ(responses.size(), requests.size());
  ASSERT_THAT(responses[0], testsupport::IsOk());
  EXPECT_EQ(responses[0]->body, "final");
  ASSERT_FALSE(responses[1]);
  EXPECT_EQ(stepOf(responses[1].error()), FailedStep::Create);
  ASSERT_FALSE(responses[2]);
  EXPECT_EQ(stepOf(responses[2].error()), FailedStep::Send);
  expectNoSecret(responses[2].error().message());
  ASSERT_THAT(responses[3], testsupport::IsOk());
  // A 503 is an answer and not an error, in a batch just as for a single request.
  EXPECT_EQ(responses[3]->status, 503);
  EXPECT_EQ(responses[3]->body, "busy");
  ASSERT_THAT(responses[4], testsupport::IsOk());
  EXPECT_EQ(responses[4]->body, "patched body");
  ASSERT_FALSE(responses[5]);
  EXPECT_EQ(stepOf(responses[5].error()), FailedStep::Create);
  EXPECT_EQ(server.requests().size(), 4u + 2u);  // three hops, the final answer, the status, the echo
  // An empty batch gives an empty result and does not wait for anything.
  EXPECT_TRUE(client.sendAll({}).empty());
}

// A service that takes requests and answers none until released: the requests to "/hang"
// wait, every other one is echoed.
class HangingService {
 public:
  HangingService()
      : server_([this](const fakes::RawRequest& request) {
          // Looks for the blank before the path as well, so the match begins where the target
          // does. "/hang", "/hang/1" and "/hang/2" wait, while "/after" is answered at once.
          if (request.head.find(" /hang") == std::string::npos) return echoReply(request);
          std::unique_lock lock(mutex_);
          // Counted and announced before the wait, so that waitHanging() can tell that the request
          // has really arrived.
          ++hanging_;
          changed_.notify_all();
          // Waiting gives up the mutex, so that further requests can be counted and release() can
          // get in. released_ is never reset, so after a release a new "/hang" request is answered
          // without a pause.
          changed_.wait(lock, [this] { return released_; });
          return fakes::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate", true};
        }) {}
  // Runs before the members are destroyed. Handlers still waiting must be let go here, or they
  // would wait for a release that can no longer come while server_ is being taken down.
  ~HangingService() { release(); }

  std::string url() const { return server_.url(); }
  // Blocks until at least this many requests have come to hang since the service was made. The
  // count is never lowered when one is answered or given up by its client, so a later call must
  // include the earlier ones.
  void waitHanging(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return hanging_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    // The one condition variable serves both arrivals and release, so everyone is woken: waking a
    // single waiter could pick one whose own condition is still false.
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int hanging_ = 0;
  bool released_ = false;
  fakes::RawServer server_;  // last: its workers use the members above until it is gone
};

TEST(HttpAbort, AbortEndsTheRequestsInFlightAndNoLaterOne) {
  HangingService service;
  Client client;
  // Written by the caller thread and read here after join(), so it needs no lock.
  std::vector<Result<Response>> outcomes;
  std::thread caller([&] {
    const std::vector<Request> batch = {get(service.url() + "/hang/1"), get(service.url() + "/hang/2")};
    outcomes = client.sendAll(batch);
  });
  // Abort ends what is in flight at that moment. Without this wait it could come before the two
  // requests had been sent and leave them hanging.
  service.waitHanging(2);
  // Called without naming a client: it reaches the requests that another thread has running on
  // `client`.
  abortInFlight();
  caller.join();
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto& outcome : outcomes) {
    ASSERT_FALSE(outcome);
    // The message is this text and nothing more, so neither the address nor an error text from
    // curl appears in it.
    EXPECT_EQ(outcome.error().message(), "request aborted");
    ASSERT_NE(outcome.error().payload<FailedStep>(), nullptr);
    EXPECT_EQ(*outcome.error().payload<FailedStep>(), FailedStep::Send);
  }
  // A request sent after the abort is not touched by it.
  const auto later = client.send(get(service.url() + "/after"));
  ASSERT_THAT(later, testsupport::IsOk());
  EXPECT_EQ(later->body, "echo /after");
}

TEST(HttpTimeout, RequestTimeoutEndsAnAnswerThatNeverComes) {
  HangingService service;
  Client client;
  // The limit is set outside the client and holds for requests sent from here on, so it has to be
  // set before send().
  RequestTimeout = std::chrono::milliseconds(300);
  const auto hung = client.send(get(service.url() + "/hang"));
  // Put back to 0, which means no limit, before the first assertion: a failing ASSERT leaves the
  // test at once and would leave the short limit on for whatever runs next.
  RequestTimeout = std::chrono::milliseconds(0);
  ASSERT_FALSE(hung);
  EXPECT_TRUE(hung.error().message().starts_with("Timeout was reached")) << hung.error().message();
  EXPECT_EQ(hung.error().message().find("/hang"), std::string::npos) << "no path in the error";
  // Without a limit the same service answers once it does.
  std::thread releaser([&] {
    // Waits for two, because the request that timed out above is still counted. Waiting for one
    // would be satisfied at once, and the service could be released before the second request had
    // arrived.
    service.waitHanging(2);
    service.release();
  });
  const auto answered = client.send(get(service.url() + "/hang"));
  // Joined before the assertions, since an ASSERT that returned with the thread still joinable
  // would end the whole program in the thread's destructor.
  releaser.join();
  ASSERT_THAT(answered, testsupport::IsOk());
  EXPECT_EQ(answered->body, "late");
}

}  // namespace
}  // namespace common::http
