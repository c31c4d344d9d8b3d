#include "common/redact.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace common {
namespace {

// The run's secrets as the tests register them.
const std::string kAteraKey = "atera-KEY-91f2";
const std::string kPassword = "p&ss<w>rd 'x\"";
const std::string kSecurityToken = "tok-Qm41";
const std::string kSessionID = "00D5e000!AQ8AQH.t0k3n";
const std::string kClientSecret = "cs+Zt07/==";
const std::string kAccessToken = "00DAccess!Tok";
const std::string kWebhook =
    "https://prod-12.westeurope.logic.azure.com:443/workflows/4a1b9f0c2d/triggers/manual/paths/"
    "invoke?api-version=1&sp=%2Ftriggers%2Fmanual%2Frun&sig=Xy7Pq0sigVALUE";

struct Case {
  const char* name;
  std::vector<std::string> secrets;
  std::vector<std::string> addresses;
  std::string text;
  std::string expected;
};

TEST(Redactor, TakesEverySecretOutOfText) {
  const Case cases[] = {
      {"atera key in an echoed header",
       {kAteraKey},
       {},
       "X-Api-Key: atera-KEY-91f2 refused",
       "X-Api-Key: [redacted] refused"},
      {"a key given with blanks around it, echoed as the service trimmed it",
       {" \t" + kAteraKey + "  "},
       {},
       "X-Api-Key: atera-KEY-91f2 refused; sent ' \tatera-KEY-91f2  '",
       "X-Api-Key: [redacted] refused; sent '[redacted]'"},
      {"password as XML text in an echoed envelope",
       {kPassword},
       {},
       "<n1:password>p&amp;ss&lt;w&gt;rd &#39;x&#34;</n1:password>",
       "<n1:password>[redacted]</n1:password>"},
      {"password and security token side by side",
       {kPassword, kSecurityToken},
       {},
       "pw=p&amp;ss&lt;w&gt;rd &#39;x&#34;tok-Qm41;",
       "pw=[redacted];"},
      {"session id in a bearer header",
       {kSessionID},
       {},
       "Authorization: Bearer 00D5e000!AQ8AQH.t0k3n",
       "Authorization: Bearer [redacted]"},
      {"session id escaped in a query",
       {kSessionID},
       {},
       "sid=00D5e000%21AQ8AQH.t0k3n&x=1",
       "sid=[redacted]&x=1"},
      {"client secret as written in the form",
       {kClientSecret},
       {},
       "grant_type=client_credentials&client_secret=cs%2BZt07%2F%3D%3D",
       "grant_type=client_credentials&client_secret=[redacted]"},
      {"access token in JSON with escaped slashes",
       {"tok/en-0123"},
       {},
       R"({"access_token":"tok\/en-0123"})",
       R"({"access_token":"[redacted]"})"},
      {"access token repeated",
       {kAccessToken},
       {},
       "00DAccess!Tok and 00DAccess!Tok",
       "[redacted] and [redacted]"},
      {"webhook address echoed whole",
       {},
       {kWebhook},
       "POST " + kWebhook + " denied",
       "POST https://prod-12.westeurope.logic.azure.com:443[redacted] denied"},
      {"webhook path alone",
       {},
       {kWebhook},
       "no flow at /workflows/4a1b9f0c2d/triggers/manual/paths/invoke.",
       "no flow at [redacted]."},
      {"webhook signature alone", {}, {kWebhook}, R"({"sig":"Xy7Pq0sigVALUE"})", R"({"sig":"[redacted]"})"},
      {"webhook workflow id alone",
       {},
       {kWebhook},
       "workflow 4a1b9f0c2d is disabled",
       "workflow [redacted] is disabled"},
      {"webhook query decoded", {}, {kWebhook}, "sp is /triggers/manual/run", "sp is [redacted]"},
      {"webhook query with JSON-escaped ampersands",
       {},
       {kWebhook},
       R"("api-version=1\u0026sp=%2Ftriggers%2Fmanual%2Frun\u0026sig=Xy7Pq0sigVALUE")",
       R"("[redacted]")"},
      {"host and port stay",
       {},
       {kWebhook},
       "prod-12.westeurope.logic.azure.com:443",
       "prod-12.westeurope.logic.azure.com:443"},
      {"a shorter secret inside a longer one",
       {"abc", "abcdef"},
       {},
       "xabcdefx abcx",
       "x[redacted]x [redacted]x"},
      {"overlapping secrets leave no piece of either",
       {"abcdef", "defghi"},
       {},
       "xxabcdefghixx",
       "xx[redacted]xx"},
      {"an empty secret redacts nothing", {""}, {}, "nothing to hide", "nothing to hide"},
      {"an empty address redacts nothing", {}, {""}, "nothing to hide", "nothing to hide"},
      {"text without a secret is unchanged",
       {kAteraKey, kSessionID},
       {kWebhook},
       "Failed sending report to teams",
       "Failed sending report to teams"},
      {"empty text", {kAteraKey}, {}, "", ""},
  };
  for (const Case& c : cases) {
    Redactor redactor;
    for (const std::string& secret : c.secrets) redactor.addSecret(secret);
    for (const std::string& address : c.addresses) redactor.addSecretAddress(address);
    EXPECT_EQ(redactor.apply(c.text), c.expected) << c.name;
  }
}

TEST(Redactor, RunSecretsAndARequestsOwnAreTakenOutTogether) {
  forgetSecrets();
  addSecret(kAteraKey);
  addSecret("");
  addSecretAddress(
      "https://hooks.example/webhookb2/hook-5ecret-path/IncomingWebhook/77aa?sig=hook-5ecret-query");
  Redactor request;
  request.addHeaderValue("Bearer 00Dsession-of-this-request");

  EXPECT_EQ(
      redact(
          "key atera-KEY-91f2, hook /webhookb2/hook-5ecret-path/IncomingWebhook/77aa?sig=hook-5ecret-query"),
      "key [redacted], hook [redacted]");
  EXPECT_EQ(redact("sig: hook-5ecret-query, path part hook-5ecret-path"),
            "sig: [redacted], path part [redacted]");
  EXPECT_EQ(redact("session 00Dsession-of-this-request", request), "session [redacted]");
  EXPECT_EQ(redact("session 00Dsession-of-this-request"), "session 00Dsession-of-this-request");
  forgetSecrets();
  EXPECT_EQ(redact("key atera-KEY-91f2"), "key atera-KEY-91f2");
}

// Asset batches log from whichever thread ends a request, while a login may register a new
// session id.
TEST(Redactor, ReadersOnSeveralThreadsSeeEveryEarlierSecret) {
  forgetSecrets();
  addSecret(kAteraKey);
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&wrong] {
      for (int i = 0; i < 2000; ++i) {
        if (redact("refused atera-KEY-91f2") != "refused [redacted]") ++wrong;
      }
    });
  }
  for (int i = 0; i < 200; ++i) addSecret("session-" + std::to_string(i) + "-abcdefgh");
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(redact("session-199-abcdefgh"), "[redacted]");
  forgetSecrets();
}

}  // namespace
}  // namespace common
