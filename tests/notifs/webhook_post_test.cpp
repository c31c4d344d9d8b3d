// Posting to a Teams webhook, one table over both message kinds: the legacy connector
// message and the Workflows card go through the same request rules and differ only in their
// body and in which answers count as delivered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/http.hpp"
#include "common/json/writer.hpp"
#include "common/log.hpp"
#include "fakes/fake_server.hpp"
#include "notifs/notifs_fixtures.hpp"
#include "notifs/report.hpp"
#include "notifs/teams.hpp"
#include "notifs/workflows.hpp"
#include "support/matchers.hpp"

namespace {

struct Answer {
  int status;
  const char* body;
  bool accepted;
  bool logsRefusal;  // a status outside 200-299: the status line, then the body
};

struct Format {
  const char* name;
  // The webhook's path and query are its secret.
  const char* secretPath;
  const char* secretQuery;
  std::function<common::Result<bool>(const std::string& url)> post;  // posts the sample report
  std::string body;                                                  // the body that post sends
  std::vector<Answer> answers;
};

void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

std::vector<Format> formats() {
  return {
      {"connector",
       "/webhookb2/tenant-secret-123/IncomingWebhook/abc",
       "sig=very-secret-signature",
       [](const std::string& url) {
         return notifs::postTeamsMessage({"Résumé pour la tâche larkbridge", "a <b>1</b> & é"}, url);
       },
       "{\"title\":\"Résumé pour la tâche larkbridge\",\"text\":\"a \\u003cb\\u003e1\\u003c/b\\u003e \\u0026 "
       "é\"}",
       {
           {200, "1", true, false},
           {200, "1\n", false, false},
           {202, "", false, false},
           {400, "1", false, true},  // the connector's "1" does not make a refusal a success
           {404, "", false, true},
       }},
      {"workflows",
       "/workflows/secret-flow-77/triggers/manual/paths/invoke",
       "api-version=1&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=very-secret-signature",
       [](const std::string& url) {
         return notifs::postWorkflowsMessage(notifs::workflowsMessage(notifstest::sampleReport("larkbridge")),
                                             url);
       },
       *common::json::encode(notifs::workflowsMessage(notifstest::sampleReport("larkbridge"))),
       {
           {202, "", true, false},
           {200, "", true, false},
           {200, "1", true, false},
           {200, "{\"anything\":true}", true, false},
           {204, "", true, false},
           {299, "no", true, false},
           {400, "1", false, true},
           {400, "{\"error\":{\"code\":\"InvalidRequestContent\"}}", false, true},
           {404, "", false, true},
           {500, "oops", false, true},
       }},
  };
}

class WebhookPost : public notifstest::CapturedLog, public ::testing::WithParamInterface<Format> {
 protected:
  std::string webhook() const { return fake_.url() + GetParam().secretPath + "?" + GetParam().secretQuery; }

  fakes::FakeServer fake_;
};

TEST_P(WebhookPost, SendsTheMessageAsUtf8JsonToTheWholeAddress) {
  fake_.reply("POST", ".*", GetParam().answers.front().status, GetParam().answers.front().body, "text/plain");
  const common::Result<bool> posted = GetParam().post(webhook());
  ASSERT_THAT(posted, testsupport::IsOk());
  ASSERT_TRUE(*posted);

  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, std::string(GetParam().secretPath) + "?" + GetParam().secretQuery);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(requests[0].body, GetParam().body);
  EXPECT_EQ(log(), "");
}

TEST_P(WebhookPost, AnswersCountAsTheFormatSaysAndRefusalsAreLoggedWithoutTheSecret) {
  for (const Answer& a : GetParam().answers) {
    fake_.reply("POST", ".*", a.status, a.body, "text/plain");
    clearLog();
    const common::Result<bool> posted = GetParam().post(webhook());
    ASSERT_THAT(posted, testsupport::IsOk());
    EXPECT_EQ(*posted, a.accepted) << a.status << " " << a.body;
    const std::string out = log();
    if (a.logsRefusal) {
      // The status line (its format ends with a line break, so an empty line follows),
      // then the body as an error line of its own.
      const std::string statusLine = "Erreur pour la requete POST vers '" + fake_.url() +
                                     "' code de retour HTTP : " + std::to_string(a.status) + "\n\n";
      const std::size_t at = out.find(statusLine);
      ASSERT_NE(at, std::string::npos) << out;
      EXPECT_TRUE(out.starts_with("[ERRO] ")) << out;
      const std::string rest = out.substr(at + statusLine.size());
      EXPECT_TRUE(rest.starts_with("[ERRO] ")) << out;
      EXPECT_TRUE(rest.ends_with(std::string(" ") + a.body + "\n")) << out;
      EXPECT_EQ(rest.find('\n'), rest.size() - 1) << out;
    } else {
      EXPECT_EQ(out, "") << a.status << " " << a.body;
    }
    for (const char* secret : {"secret-flow", "tenant-secret", "very-secret", "triggers", "api-version"}) {
      EXPECT_EQ(out.find(secret), std::string::npos) << a.status << ": shows " << secret << "\n" << out;
    }
  }
}

// A report answered 5xx may have been delivered: only a 429, which Teams applies to nothing,
// sends it again. (Retry-After 0 keeps the test from waiting.)
TEST_P(WebhookPost, OnlyA429SendsTheReportAgain) {
  common::http::Retries = 2;
  for (const int status : {429, 503, 502}) {
    fake_.clearRequests();
    auto calls = std::make_shared<int>(0);
    fake_.on("POST", ".*",
             [=, ok = GetParam().answers.front()](const httplib::Request&, httplib::Response& res) {
               if ((*calls)++ == 0) {
                 res.status = status;
                 res.set_header("Retry-After", "0");
                 return;
               }
               res.status = ok.status;
               res.set_content(ok.body, "text/plain");
             });
    const common::Result<bool> posted = GetParam().post(webhook());
    ASSERT_THAT(posted, testsupport::IsOk());
    EXPECT_EQ(*posted, status == 429) << status;
    EXPECT_EQ(fake_.requests().size(), status == 429 ? 2u : 1u) << status;
  }
  common::http::Retries = 0;
}

// The run takes such a failure as fatal, so its text is the fatal line's.
TEST_P(WebhookPost, UnreachableWebhookFailsWithoutShowingPathOrQuery) {
  // Port 1 on loopback refuses connections.
  const std::string address =
      std::string("http://127.0.0.1:1") + GetParam().secretPath + "?" + GetParam().secretQuery;
  const common::Result<bool> posted = GetParam().post(address);
  ASSERT_FALSE(posted.has_value());
  const std::string text = posted.error().message();
  EXPECT_THAT(text, ::testing::StartsWith("POST 'http://127.0.0.1:1': ")) << text;
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("secret"))) << text;
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("sig="))) << text;
  EXPECT_EQ(log(), "");
}

TEST_P(WebhookPost, AddressThatDoesNotParseFailsBeforeSending) {
  const common::Result<bool> posted = GetParam().post("::not an address/secret-part");
  ASSERT_FALSE(posted.has_value());
  EXPECT_THAT(posted.error().message(), ::testing::StartsWith("creating POST request to "));
  EXPECT_THAT(posted.error().message(), ::testing::Not(::testing::HasSubstr("secret-part")));
  EXPECT_TRUE(fake_.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(BothFormats, WebhookPost, ::testing::ValuesIn(formats()),
                         [](const ::testing::TestParamInfo<Format>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
