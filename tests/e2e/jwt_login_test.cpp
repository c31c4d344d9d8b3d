// The JWT bearer login against the sandbox, whose token endpoint checks each assertion against
// the certificate it was started with: key pairs are made here, as an operator makes them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "fakes/rsa_keys.hpp"
#include "quartzline/jwt_assertion.hpp"
#include "quartzline/private_key.hpp"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::chrono::seconds kWatchdog{120};

// The sandbox's certificate and key, and a key of another pair, made once for the suite.
const fakes::RsaKeyPair& appPair() {
  static const fakes::RsaKeyPair pair = fakes::makeRsaKeyPair();
  return pair;
}
const fakes::RsaKeyPair& otherPair() {
  static const fakes::RsaKeyPair pair = fakes::makeRsaKeyPair();
  return pair;
}

// Every line of a PEM text that carries key material, as it could leak.
std::vector<std::string> pemLines(const std::string& pem) {
  std::vector<std::string> lines;
  std::istringstream in(pem);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("-----")) lines.push_back(line);
  }
  return lines;
}

class JwtLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    write("app.crt", appPair().certificatePEM);
    write("app.key", appPair().privateKeyPEM);
    write("other.key", otherPair().privateKeyPEM);
    sandbox_ =
        std::make_unique<e2e::Sandbox>(std::vector<std::string>{"--quiet", "--sf-jwt-cert", path("app.crt")});
  }

  std::string path(const std::string& name) const {
    return (std::filesystem::path(files_.path()) / name).string();
  }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
  }

  // The sandbox's environment with the JWT login in place of the password login.
  std::map<std::string, std::string> environment(
      const std::map<std::string, std::string>& changes = {}) const {
    auto env = sandbox_->environment();
    env.erase("SALESFORCE_PWD");
    env.erase("SALESFORCE_SECURITY_TOKEN");
    env["SALESFORCE_AUTH"] = "jwt";
    env["SALESFORCE_PRIVATE_KEY_FILE"] = path("app.key");
    for (const auto& [name, value] : changes) {
      if (value.empty()) {
        env.erase(name);
      } else {
        env[name] = value;
      }
    }
    return env;
  }

  e2e::RunResult run(const std::map<std::string, std::string>& changes = {}) const {
    e2e::RunResult result = e2e::runLarkbridgeWithin(environment(changes), kWatchdog);
    EXPECT_FALSE(result.timedOut);
    return result;
  }

  // No secret of the run, no line of either key and no assertion in the output.
  void expectNothingSecretIn(const e2e::RunResult& result) const {
    const std::string output = result.out + result.err;
    EXPECT_THAT(e2e::leakedSecrets(output, sandbox_->secrets(), sandbox_->state()), IsEmpty());
    for (const std::string& pem : {appPair().privateKeyPEM, otherPair().privateKeyPEM}) {
      for (const std::string& line : pemLines(pem)) EXPECT_EQ(output.find(line), std::string::npos) << line;
    }
    // Every assertion begins with the encoded header {"alg":"RS256"}.
    EXPECT_EQ(output.find("eyJhbGciOiJSUzI1NiJ9"), std::string::npos) << output;
  }

  std::int64_t requests(const std::string& kind) const {
    return sandbox_->stats()["requests"][kind].get<std::int64_t>();
  }

  e2e::WorkDir files_;
  std::unique_ptr<e2e::Sandbox> sandbox_;
};

TEST_F(JwtLogin, RunsAWholeSync) {
  const e2e::RunResult result = run();
  ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("Connexion à salesforce terminée avec succès."));
  EXPECT_EQ(requests("sf.token"), 1);
  EXPECT_EQ(requests("sf.login"), 0);
  const json state = sandbox_->state();
  EXPECT_FALSE(state["atera"]["customers"].empty());
  EXPECT_GT(requests("sf.upsert"), 0);
  EXPECT_EQ(state["teams"]["messages"].size(), 1u);
  expectNothingSecretIn(result);
}

TEST_F(JwtLogin, AnExpiredSessionIsRenewedWithAFreshAssertion) {
  sandbox_->setFaults(json::array(
      {{{"endpoint", "sf.query"}, {"mode", "expire-session"}, {"match", "FROM+Contact"}, {"count", 1}}}));
  const e2e::RunResult result = run();
  ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_EQ(requests("sf.token"), 2);
  EXPECT_THAT(result.err, HasSubstr("[quartzline] session expired or invalid, logging in again"));
  EXPECT_TRUE(e2e::logLines(result.out, "[ERRO]").empty()) << result.out;
  expectNothingSecretIn(result);
}

// Salesforce's refusals end the run with its error and description and what to do.
TEST_F(JwtLogin, RefusalsEndTheRunWithSalesforcesTextsAndAHint) {
  const struct {
    const char* name;
    std::map<std::string, std::string> changes;
    std::string cause;
  } cases[] = {
      {"a key of another pair",
       {{"SALESFORCE_PRIVATE_KEY_FILE", path("other.key")}},
       "oauth token request failed: 400 invalid_grant: invalid assertion (hint: upload to the app the "
       "certificate made with the key of SALESFORCE_PRIVATE_KEY_FILE)"},
      {"a wrong audience",
       {{"SALESFORCE_JWT_AUDIENCE", "https://test.salesforce.com"}},
       "oauth token request failed: 400 invalid_grant: audience is invalid (hint: set "
       "SALESFORCE_JWT_AUDIENCE "
       "to the audience the org expects: https://login.salesforce.com, or https://test.salesforce.com for a "
       "sandbox org)"},
      {"a user the app does not know",
       {{"SALESFORCE_USER", "someone-else@larkbridge.example"}},
       "oauth token request failed: 400 invalid_grant: user hasn't approved this consumer (hint: "
       "pre-authorise "
       "the user on the app: on its Policies tab, choose \"Admin approved users are pre-authorized\" and add "
       "a "
       "profile or permission set of SALESFORCE_USER)"},
      {"another app's consumer key",
       {{"SALESFORCE_CLIENT_ID", "3MVG9-another-app"}},
       "oauth token request failed: 400 invalid_client_id: client identifier invalid (hint: set "
       "SALESFORCE_CLIENT_ID to the app's consumer key)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const e2e::RunResult result = run(c.changes);
    EXPECT_EQ(result.exitStatus, 1) << result.out;
    EXPECT_THAT(e2e::logLines(result.out, "[FTAL]"),
                ::testing::ElementsAre("Failed login to salesforce : connexion impossible à salesforce :"));
    EXPECT_THAT(result.out, HasSubstr("\n" + c.cause + "\n"));
    EXPECT_EQ(requests("atera.customers.list"), 0);
    expectNothingSecretIn(result);
  }
}

// The token endpoint itself: an assertion signed by the app's key but expired, or valid for
// longer than five minutes, is refused with Salesforce's texts; a fresh one is taken.
TEST_F(JwtLogin, TheTokenEndpointChecksTheAssertionsTime) {
  const auto key = quartzline::RsaPrivateKey::fromPEM(appPair().privateKeyPEM);
  ASSERT_TRUE(key.has_value());
  const quartzline::JwtBearer claims{sandbox_->secrets().sfClientID, sandbox_->secrets().sfUser,
                                     "https://login.salesforce.com", *key};
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const struct {
    const char* name;
    std::int64_t exp;
    int status;
    std::string body;  // what the answer holds
  } cases[] = {
      {"expired a minute ago", now - 60, 400,
       R"({"error":"invalid_grant","error_description":"expired authorization code"})"},
      {"valid for an hour", now + 3600, 400,
       R"({"error":"invalid_grant","error_description":"invalid assertion"})"},
      {"valid for three minutes", now + 180, 200, R"("access_token":")"},
  };
  const std::string host = sandbox_->url().substr(std::string("http://").size());
  httplib::Client client(host.substr(0, host.find(':')), std::stoi(host.substr(host.find(':') + 1)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto assertion = quartzline::jwtAssertion(claims, c.exp);
    ASSERT_TRUE(assertion.has_value());
    const auto answer =
        client.Post("/services/oauth2/token",
                    "grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=" + *assertion,
                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_THAT(answer->body, HasSubstr(c.body));
  }
}

// A key that cannot be used ends start-up before any request, naming the setting and the
// file, never a byte of what the file holds.
TEST_F(JwtLogin, AKeyFileThatCannotBeUsedEndsStartUpNamingIt) {
  write("garbage.key", "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5IGF0IGFsbA==\n-----END PRIVATE KEY-----\n");
  write("ec.key", fakes::makeEcPrivateKeyPEM());
  write("cert-as-key.pem", appPair().certificatePEM);
  const std::string kSetting = "Environment variable 'SALESFORCE_PRIVATE_KEY_FILE' names a file ";
  const struct {
    const char* name;
    std::string file;
    std::string fatal;
  } cases[] = {
      {"missing", path("missing.key"),
       kSetting + "that cannot be read: open " + path("missing.key") + ": No such file or directory"},
      {"malformed", path("garbage.key"),
       kSetting + "that holds no RSA private key: " + path("garbage.key") +
           " (no RSA private key in PEM form)"},
      {"a certificate", path("cert-as-key.pem"),
       kSetting + "that holds no RSA private key: " + path("cert-as-key.pem") +
           " (no RSA private key in PEM form)"},
      {"an EC key", path("ec.key"),
       kSetting + "that holds no RSA private key: " + path("ec.key") + " (not an RSA key)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const e2e::RunResult result = run({{"SALESFORCE_PRIVATE_KEY_FILE", c.file}});
    EXPECT_EQ(result.exitStatus, 1) << result.out;
    EXPECT_THAT(e2e::logLines(result.out, "[FTAL]"), ::testing::ElementsAre(c.fatal));
    EXPECT_EQ(requests("sf.token"), 0);
    EXPECT_EQ(result.out.find("bm90IGEga2V5"), std::string::npos);
    expectNothingSecretIn(result);
  }
}

// Atera echoing the request back, credential header included, shows no key read from a
// NAME_FILE file: it is registered with the redaction as it is read. (The assertion's own
// echo is the JWT login's unit test.)
TEST_F(JwtLogin, AnEchoedKeyFromAFileStaysHidden) {
  write("atera.key", sandbox_->secrets().ateraKey + "\n");
  sandbox_->setFaults(
      json::array({{{"endpoint", "atera.customers.list"}, {"mode", "echo"}, {"status", 400}}}));
  const e2e::RunResult result = run({{"ATERA_TOKEN", ""}, {"ATERA_TOKEN_FILE", path("atera.key")}});
  EXPECT_EQ(result.exitStatus, 1) << result.out;
  EXPECT_THAT(result.out, HasSubstr("[redacted]"));
  EXPECT_EQ(requests("sf.token"), 1);  // the run got as far as Atera
  expectNothingSecretIn(result);
}

// --check logs in as a run does, and names the JWT login it made.
TEST_F(JwtLogin, CheckLogsInTheSameWay) {
  const e2e::RunResult result = e2e::runLarkbridgeWithin(environment(), kWatchdog, "", {"--check"});
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_THAT(result.out,
              HasSubstr("[ok]   Salesforce login: JWT bearer login accepted, instance http://127.0.0.1:"));
  EXPECT_EQ(result.out.find("[warn] Salesforce login"), std::string::npos) << result.out;
  expectNothingSecretIn(result);
}

}  // namespace
