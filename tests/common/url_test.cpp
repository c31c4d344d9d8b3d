#include "common/url.hpp"

#include <gtest/gtest.h>

#include "support/matchers.hpp"

namespace common {
namespace {

TEST(ParseURL, SplitsAddressIntoItsParts) {
  static const struct {
    const char* address;
    ParsedURL want;
  } cases[] = {
      {"", {}},
      {"https://login.salesforce.com", {"https", "", "login.salesforce.com", "", "", ""}},
      {"HTTPS://Eu12.example.com:8443/services/Soap/u/51.0?x=1&y=%20#part",
       {"https", "", "Eu12.example.com:8443", "/services/Soap/u/51.0", "x=1&y=%20", "part"}},
      {"https://user:s3cret@host.example/path", {"https", "user:s3cret", "host.example", "/path", "", ""}},
      {"http://[::1]:8080/x", {"http", "", "[::1]:8080", "/x", "", ""}},
      {"http://host.example:/", {"http", "", "host.example:", "/", "", ""}},
      {"http://h%C3%A9.example/", {"http", "", "h\xc3\xa9.example", "/", "", ""}},
      {"/services/data/v51.0/query?q=SELECT+Id",
       {"", "", "", "/services/data/v51.0/query", "q=SELECT+Id", ""}},
      {"//host.example/path", {"", "", "host.example", "/path", "", ""}},
      {"///path", {"", "", "", "///path", "", ""}},
      {"mailto:someone@example.com", {"mailto", "", "", "someone@example.com", "", ""}},
      {"a+b.c-d:rest", {"a+b.c-d", "", "", "rest", "", ""}},
      {"dir/file:name", {"", "", "", "dir/file:name", "", ""}},
      {"./a:b", {"", "", "", "./a:b", "", ""}},
      {"https://host.example/a%2Fb?q=%zz", {"https", "", "host.example", "/a%2Fb", "q=%zz", ""}},
  };
  for (const auto& c : cases) {
    auto got = parseURL(c.address);
    ASSERT_THAT(got, testsupport::IsOk()) << c.address;
    EXPECT_EQ(got->scheme, c.want.scheme) << c.address;
    EXPECT_EQ(got->userinfo, c.want.userinfo) << c.address;
    EXPECT_EQ(got->host, c.want.host) << c.address;
    EXPECT_EQ(got->path, c.want.path) << c.address;
    EXPECT_EQ(got->query, c.want.query) << c.address;
    EXPECT_EQ(got->fragment, c.want.fragment) << c.address;
  }
}

TEST(ParseURL, RejectsMalformedAddresses) {
  static const char* const cases[] = {
      "http://exa mple.com/",     // blank in host
      "http://example.com:80a/",  // port not decimal
      "http://example.com:-1/",
      "http://example.com:8 0/",
      "https://example.com/\x01",  // control characters anywhere
      "https://exa\tmple.com/",
      "https://example.com/a\nb",
      "https://example.com/#a\x7f",
      "http://ex%zzample.com/",  // bad escapes in the host
      "http://ex%4",
      "http://ex%41mple.com/",   // an escaped ASCII letter is not a host
      "http://example.com/%zz",  // bad escape in the path
      "http://example.com/#%g0",
      "http://[::1/",
      "http://[::1]x/",
      "http://exa|mple.com/",
      "http://us er@host.example/",
      ":no-scheme",
      "://",
      "1http://example.com",  // no scheme (digit first), colon in first segment
  };
  for (const char* address : cases) {
    auto got = parseURL(address);
    EXPECT_FALSE(got.has_value()) << address;
  }
}

TEST(ParseURL, ErrorTextNeverQuotesPathOrQuery) {
  auto got = parseURL("https://exa mple.com/hook/SECRET?key=SECRET");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message().find("SECRET"), std::string::npos) << got.error().message();
  got = parseURL("https://example.com/hook/SECRET%zz?key=SECRET");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message().find("SECRET"), std::string::npos) << got.error().message();
}

TEST(SchemeAndHost, KeepsPortAndDropsEverythingElse) {
  static const struct {
    const char* address;
    const char* want;  // nullptr: does not parse
  } cases[] = {
      {"https://eu12.my.salesforce.com:8443/services/Soap/u/51.0/00D?x=1#f",
       "https://eu12.my.salesforce.com:8443"},
      {"https://eu12.my.salesforce.com", "https://eu12.my.salesforce.com"},
      {"https://user:pass@host.example/path", "https://host.example"},
      {"HTTPS://Outlook.Example.com/webhookb2/abc@def/IncomingWebhook/x/y?key=1",
       "https://Outlook.Example.com"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"", "://"},
      {"/relative/path", "://"},
      {"mailto:someone@example.com", "mailto://"},
      {"http://exa mple.com/", nullptr},
      {"https://example.com:port/", nullptr},
      {"1a:b", nullptr},
  };
  for (const auto& c : cases) {
    auto got = schemeAndHost(c.address);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.address;
    } else {
      EXPECT_EQ(got.value_or("(no parse)"), c.want) << c.address;
    }
  }
}

TEST(Escape, QueryComponentAndPathSegment) {
  static const struct {
    const char* in;
    const char* query;
    const char* segment;
  } cases[] = {
      {"", "", ""},
      {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b", "a%20b"},
      {",", "%2C", "%2C"},
      {"'", "%27", "%27"},
      {"\"", "%22", "%22"},
      {"=", "%3D", "%3D"},
      {"/", "%2F", "%2F"},
      {"?", "%3F", "%3F"},
      {"&", "%26", "%26"},
      {"+", "%2B", "%2B"},
      {"%", "%25", "%25"},
      {"#", "%23", "%23"},
      {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9", "%C3%A9t%C3%A9"},
      {"\n\x7f\xff", "%0A%7F%FF", "%0A%7F%FF"},
      {"SELECT Id FROM Account WHERE Type = 'Client'", "SELECT+Id+FROM+Account+WHERE+Type+%3D+%27Client%27",
       "SELECT%20Id%20FROM%20Account%20WHERE%20Type%20%3D%20%27Client%27"},
      // A segment of dots alone would name this or the parent folder.
      {".", ".", "%2E"},
      {"..", "..", "%2E%2E"},
      {"...", "...", "..."},
      {"a..b", "a..b", "a..b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(queryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(pathSegmentEscape(c.in), c.segment) << c.in;
  }
}

TEST(IsSecureOrLoopbackAddress, HttpsOrHttpToThisMachineOnly) {
  static const struct {
    const char* address;
    bool accepted;
  } cases[] = {
      {"https://example.webhook.office.com/webhookb2/x", true},
      {"HTTPS://example.com/", true},
      {"http://127.0.0.1:8080/workflows/x", true},
      {"http://127.1.2.3/x", true},
      {"http://localhost:9/x", true},
      {"http://LocalHost/x", true},
      {"http://[::1]:9/x", true},
      {"http://example.com/x", false},
      {"http://127.0.0.1.example.com/x", false},
      {"http://127.0.0/x", false},
      {"http://128.0.0.1/x", false},
      {"http://[::2]/x", false},
      {"ftp://127.0.0.1/x", false},
      {"ftp://example.com/x", false},
      {"example.com/x", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(common::isSecureOrLoopbackAddress(c.address), c.accepted) << c.address;
}

TEST(IsHttpAddress, NeedsHttpSchemeAndHost) {
  static const struct {
    const char* address;
    bool want;
  } cases[] = {
      {"https://app.atera.com/api/v3/", true},
      {"http://127.0.0.1:8080", true},
      {"HTTPS://login.salesforce.com", true},
      {"http://[::1]:8080/", true},
      {"ftp://example.com/", false},
      {"app.atera.com/api/v3/", false},
      {"http://", false},
      {"http:///path", false},
      {"https://:443/", false},
      {"https:example.com", false},
      {"", false},
      {"http://exa mple.com/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isHttpAddress(c.address), c.want) << c.address;
  }
}

}  // namespace
}  // namespace common
