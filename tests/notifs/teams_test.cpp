#include "notifs/teams.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/log.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/raw_server.hpp"
#include "notifs/notifs_fixtures.hpp"

namespace {

// The webhook's path and query are its secret.
constexpr const char* kSecretPath = "/webhookb2/tenant-secret-123/IncomingWebhook/abc";
constexpr const char* kSecretQuery = "sig=very-secret-signature";

class TeamsPost : public notifstest::CapturedLog {
 protected:
  std::string webhook() const { return fake_.url() + kSecretPath + "?" + kSecretQuery; }

  fakes::FakeServer fake_;
};

TEST_F(TeamsPost, SendsTitleThenTextWithHtmlEscaped) {
  fake_.reply("POST", ".*", 200, "1", "text/plain");
  ASSERT_TRUE(notifs::postTeamsMessage({"Résumé pour la tâche larkbridge", "a <b>1</b> & é"}, webhook()));

  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, std::string(kSecretPath) + "?" + kSecretQuery);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(requests[0].body,
            "{\"title\":\"Résumé pour la tâche larkbridge\",\"text\":\"a \\u003cb\\u003e1\\u003c/b\\u003e "
            "\\u0026 é\"}");
  EXPECT_EQ(log(), "");
}

TEST_F(TeamsPost, AcceptedOnlyWithSuccessStatusAndBodyOne) {
  static const struct {
    int status;
    const char* body;
    bool accepted;
    bool logsError;
  } cases[] = {
      {200, "1", true, false}, {200, "1\n", false, false}, {202, "", false, false},
      {400, "1", false, true},  // the connector's "1" does not make a refusal a success
      {404, "", false, true},
  };
  for (const auto& c : cases) {
    fake_.reply("POST", ".*", c.status, c.body, "text/plain");
    clearLog();
    bool accepted = notifs::postTeamsMessage({"t", "x"}, webhook());
    EXPECT_EQ(accepted, c.accepted) << c.status << " " << c.body;
    std::string out = log();
    if (c.logsError) {
      std::string origin = fake_.url();
      EXPECT_NE(out.find("Erreur pour la requete POST vers '" + origin +
                         "' code de retour HTTP : " + std::to_string(c.status) + "\n\n"),
                std::string::npos)
          << out;
      // The body follows as an error line of its own.
      EXPECT_NE(out.rfind("[ERRO] "), out.find("[ERRO] ")) << out;
      EXPECT_TRUE(out.ends_with(std::string(" ") + c.body + "\n")) << out;
    } else {
      EXPECT_EQ(out, "") << c.status;
    }
    EXPECT_EQ(out.find("tenant-secret"), std::string::npos) << out;
    EXPECT_EQ(out.find("very-secret"), std::string::npos) << out;
  }
}

TEST(TeamsPostFatal, UnreachableWebhookEndsWithoutShowingPathOrQuery) {
  // Port 1 on loopback refuses connections.
  std::string address = std::string("http://127.0.0.1:1") + kSecretPath + "?" + kSecretQuery;
  // The log goes to standard error inside the death test so the matcher sees it.
  EXPECT_EXIT(
      {
        common::log::setOutput(stderr);
        notifs::postTeamsMessage({"t", "x"}, address);
      },
      ::testing::ExitedWithCode(1),
      ::testing::AllOf(::testing::HasSubstr("[FTAL]"), ::testing::HasSubstr("http://127.0.0.1:1"),
                       ::testing::Not(::testing::HasSubstr("secret"))));
}

TEST(TeamsPostFatal, AddressThatDoesNotParseEndsBeforeSending) {
  EXPECT_EXIT(
      {
        common::log::setOutput(stderr);
        notifs::postTeamsMessage({"t", "x"}, "::not an address/secret-part");
      },
      ::testing::ExitedWithCode(1),
      ::testing::AllOf(::testing::HasSubstr("[FTAL]"), ::testing::Not(::testing::HasSubstr("secret-part"))));
}

}  // namespace

namespace {

// An answer cut short is no failure to send: the bytes that arrived count as the body.
TEST_F(TeamsPost, AnswerCutShortCountsWhatArrived) {
  static const struct {
    const char* answer;
    bool accepted;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n1", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n1 and", false},
  };
  for (const auto& c : cases) {
    fakes::RawServer server([&](const fakes::RawRequest&) { return fakes::RawReply{c.answer, true}; });
    EXPECT_EQ(notifs::postTeamsMessage({"t", "x"}, server.url() + kSecretPath), c.accepted) << c.answer;
  }
}

}  // namespace
