#include "notifs/workflows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/json/writer.hpp"
#include "common/log.hpp"
#include "common/redact.hpp"
#include "fakes/fake_server.hpp"
#include "notifs/notifs_fixtures.hpp"
#include "notifs/report.hpp"
#include "notifs/settings.hpp"
#include "support/matchers.hpp"

namespace {

using notifstest::sampleReport;

// Builds the expected JSON of one title and value pair. Nothing is escaped here, so callers must
// pass text that needs no JSON escaping; accented letters are fine, as the encoder leaves them as
// UTF-8.
std::string fact(const std::string& title, const std::string& value) {
  return "{\"title\":\"" + title + "\",\"value\":\"" + value + "\"}";
}

using WorkflowsCard = notifstest::ParisTime;

TEST_F(WorkflowsCard, IsTheAdaptiveCardMessageByteForByte) {
  auto encoded = common::json::encode(notifs::workflowsMessage(sampleReport("larkbridge <prod> & \"co\"")));
  ASSERT_THAT(encoded, testsupport::IsOk());
  EXPECT_EQ(
      *encoded,
      "{\"type\":\"message\",\"attachments\":[{\"contentType\":\"application/vnd.microsoft.card.adaptive\","
      "\"contentUrl\":null,\"content\":{\"$schema\":\"http://adaptivecards.io/schemas/adaptive-card.json\","
      "\"type\":\"AdaptiveCard\",\"version\":\"1.4\",\"body\":["
      "{\"type\":\"TextBlock\",\"text\":\"Résumé pour la tâche larkbridge \\u003cprod\\u003e \\u0026 "
      "\\\"co\\\"\","
      "\"size\":\"Large\",\"weight\":\"Bolder\",\"wrap\":true},"
      "{\"type\":\"FactSet\",\"separator\":true,\"facts\":[" +
          fact("Assets au total dans Atera", "12") + "," + fact("Assets en succès dans Salesforce", "11") +
          "," + fact("Assets en erreur dans Salesforce", "1") +
          "]},"
          "{\"type\":\"FactSet\",\"separator\":true,\"facts\":[" +
          fact("Customers au total dans Salesforce", "3") + "," +
          fact("Customers en succès dans Atera", "2") + "," + fact("Customers en erreur dans Atera", "1") +
          "]},"
          "{\"type\":\"FactSet\",\"separator\":true,\"facts\":[" +
          fact("Contacts au total dans Salesforce", "40") + "," +
          fact("Contacts en succès dans Atera", "39") + "," + fact("Contacts en erreur dans Atera", "-1") +
          "]},"
          "{\"type\":\"FactSet\",\"separator\":true,\"facts\":[" +
          fact("Date de début", "05-03-2024 14:05:09") + "," + fact("Date de fin", "05-03-2024 15:05:16") +
          "," + fact("Durée", "1h0m7s") + "]}]}}]}");
}

TEST_F(WorkflowsCard, EndsWithTheSalesforceAPIUsageWhenTheRunKnowsIt) {
  notifs::Report r = sampleReport("larkbridge");
  const std::string htmlWithout = notifs::reportBody(r);
  // Both messages come from the same report object, so this one has to be built before the usage
  // is set below.
  const auto without = notifs::workflowsMessage(r);
  r.SalesforceAPIUsage = notifs::APIUsage{1234, 15000};
  const auto with = notifs::workflowsMessage(r);

  // This is a reference into the message, which is why the message is kept in a named variable:
  // indexing into a temporary would leave it dangling.
  const auto& body = with["attachments"][0]["content"]["body"];
  ASSERT_EQ(body.size(), without["attachments"][0]["content"]["body"].size() + 1);
  auto encoded = common::json::encode(body.back());
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, "{\"type\":\"FactSet\",\"separator\":true,\"facts\":[" +
                          fact("Utilisation de l'API Salesforce", "1234/15000") + "]}");
  // Everything before it is the card without it; the connector message does not change.
  for (std::size_t i = 0; i + 1 < body.size(); ++i) {
    // The loop bound i + 1 < size leaves out the last element, the added fact set, and does not
    // wrap around as size - 1 would on an empty body.
    EXPECT_EQ(body[i], without["attachments"][0]["content"]["body"][i]) << i;
  }
  EXPECT_EQ(notifs::reportBody(r), htmlWithout);
}

// An economy run also shows what it left as it was; the connector message stays as it is.
TEST_F(WorkflowsCard, AnEconomyRunShowsItsUnchangedCountsLast) {
  notifs::Report r = sampleReport("larkbridge");
  const std::string htmlWithout = notifs::reportBody(r);
  r.SalesforceAPIUsage = notifs::APIUsage{12, 15000};
  // The API usage is set as well, so the check on the last element shows that the unchanged counts
  // come after it. The zero for contacts must still appear as a fact and not be dropped.
  r.Unchanged = notifs::UnchangedCounts{.Assets = 4980, .Customers = 198, .Contacts = 0};
  const auto message = notifs::workflowsMessage(r);
  const auto& body = message["attachments"][0]["content"]["body"];
  auto encoded = common::json::encode(body.back());
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, "{\"type\":\"FactSet\",\"separator\":true,\"facts\":[" +
                          fact("Assets inchangés dans Salesforce", "4980") + "," +
                          fact("Customers inchangés dans Atera", "198") + "," +
                          fact("Contacts inchangés dans Atera", "0") + "]}");
  EXPECT_EQ(notifs::reportBody(r), htmlWithout);
}

TEST_F(WorkflowsCard, ShowsTheSameValuesAsTheConnectorBody) {
  // Both messages come from one table: every label and value of the card is a line of the
  // HTML body, in the same order.
  const notifs::Report r = sampleReport("larkbridge");
  const std::string html = notifs::reportBody(r);
  const auto message = notifs::workflowsMessage(r);
  // Each search starts just past the previous match, so a label that appears out of order in the
  // HTML is not found and the test stops.
  std::size_t from = 0;
  int facts = 0;
  for (const auto& element : message["attachments"][0]["content"]["body"]) {
    if (element["type"] != "FactSet") continue;
    for (const auto& f : element["facts"]) {
      const std::string title = f["title"].get<std::string>();
      const std::string value = f["value"].get<std::string>();
      const std::size_t at = html.find(title + " : <", from);
      ASSERT_NE(at, std::string::npos) << title << "\n" << html;
      // The value starts 6 bytes after the label: 3 for " : " and 3 for the opening <b> or <i>
      // tag. Comparing the closing "</" too means that a card value of "1" does not pass against
      // "12" in the HTML.
      EXPECT_EQ(html.compare(at + title.size() + 6, value.size() + 2, value + "</"), 0) << title << "\n"
                                                                                        << html;
      from = at + 1;
      ++facts;
    }
  }
  // Three counters for each of three record kinds, plus begin, end and duration, make 12. The
  // count also keeps the test from passing when the loops find no fact at all.
  EXPECT_EQ(facts, 12);
}

// However many records failed, the card names the first ten, each cause cut short and without
// a secret, then how many more there were, and stays far below Teams' 28 KB.
TEST_F(WorkflowsCard, NamesTheFirstFailuresAndStaysSmallForAnyNumber) {
  common::addSecret("card-5ecret-value");
  notifs::Report report = sampleReport("larkbridge");
  report.FailureCount = 10'000;
  for (int i = 0; i < 10; ++i) {
    report.Failures.push_back({"contact", "003E2E00000000000" + std::to_string(i), i == 0 ? 57 : 0,
                               "card-5ecret-value é " + std::string(5000, 'x')});
  }
  const auto encoded = common::json::encode(notifs::workflowsMessage(report));
  ASSERT_THAT(encoded, testsupport::IsOk());
  EXPECT_LT(encoded->size(), 28u * 1024u);
  EXPECT_EQ(encoded->find("card-5ecret-value"), std::string::npos);

  const auto body = nlohmann::json::parse(*encoded)["attachments"][0]["content"]["body"];
  ASSERT_EQ(body.size(), 6u);  // the title, four groups of counters and times, the failures
  const auto& section = body[5];
  ASSERT_EQ(section["type"], "Container");
  const auto& items = section["items"];
  ASSERT_EQ(items.size(), 12u);  // the heading, ten records, the rest
  EXPECT_EQ(items[0]["text"], "Échecs");
  const std::string first = items[1]["text"];
  EXPECT_THAT(first, ::testing::StartsWith("contact 003E2E000000000000 (Atera 57) : [redacted] é xxx"));
  EXPECT_THAT(first, ::testing::EndsWith("x…"));
  // 120 characters of the cause, the ellipsis after them.
  const std::string cause = first.substr(first.find(" : ") + 3);
  std::size_t characters = 0;
  for (unsigned char c : cause) characters += (c & 0xC0) != 0x80;
  EXPECT_EQ(characters, 121u) << cause;
  EXPECT_EQ(items[2]["text"].get<std::string>().find("(Atera"), std::string::npos);
  EXPECT_EQ(items[11]["text"], "… et 9990 autres");

  // Without failures there is no such section; with as many as it lists, no "et N autres".
  EXPECT_EQ(common::json::encode(notifs::workflowsMessage(sampleReport("larkbridge")))->find("Échecs"),
            std::string::npos);
  report.FailureCount = 10;
  const auto exact = nlohmann::json::parse(*common::json::encode(notifs::workflowsMessage(report)));
  EXPECT_EQ(exact["attachments"][0]["content"]["body"][5]["items"].size(), 11u);
}

// A cause or an id from a service is text on the card, never Markdown: no link, no emphasis;
// the redaction's mark stays as it is. One more record is "1 autre".
TEST_F(WorkflowsCard, ShowsTextFromOutsideAsTextAndCountsTheRestInTheSingular) {
  common::addSecret("card-5ecret-value");
  notifs::Report report = sampleReport("larkbridge");
  report.FailureCount = 2;
  report.Failures.push_back(
      {"asset", "guid_*1*", 0, "[click](https://evil.example/x) **now** card-5ecret-value(https://x) <b>"});
  const auto body = nlohmann::json::parse(
      *common::json::encode(notifs::workflowsMessage(report)))["attachments"][0]["content"]["body"];
  const auto& items = body[5]["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1]["text"],
            "asset guid\\_\\*1\\* : \\[click\\](https://evil.example/x) \\*\\*now\\*\\* "
            "[redacted]\\(https://x) \\<b\\>");
  EXPECT_EQ(items[2]["text"], "… et 1 autre");
}

// What the sync left behind comes after the failures: each kind's count (or why it is not
// known) and its first five records as text, never Markdown, then what a clean run deleted or
// why it deleted nothing.
TEST_F(WorkflowsCard, ShowsWhatTheSyncLeftBehindAfterTheFailures) {
  common::addSecret("card-5ecret-value");
  notifs::Report report = sampleReport("larkbridge");
  report.FailureCount = 1;
  report.Failures.push_back({"asset", "guid-1", 0, "not deleted: locked"});
  notifs::Leftovers leftovers;
  leftovers.Clean = true;
  notifs::LeftoverKindReport assets{"asset", 7, {}, {}};
  for (int i = 0; i < 7; ++i)
    assets.First.push_back({"guid-" + std::to_string(i), "PC_[" + std::to_string(i) + "]", ""});
  leftovers.Kinds.push_back(assets);
  leftovers.Kinds.push_back({"customer", std::nullopt, "the run was stopped by card-5ecret-value", {}});
  leftovers.Kinds.push_back({"contact", 0, {}, {}});
  leftovers.NotDeleted = "7 assets left behind are more than LEFTOVERS_MAX_DELETE allows (5)";
  report.Leftovers = leftovers;
  const auto body = nlohmann::json::parse(
      *common::json::encode(notifs::workflowsMessage(report)))["attachments"][0]["content"]["body"];
  ASSERT_GE(body.size(), 7u);
  EXPECT_EQ(body[5]["items"][0]["text"], "Échecs");
  std::vector<std::string> lines;
  for (const auto& item : body[6]["items"]) lines.push_back(item["text"]);
  EXPECT_THAT(
      lines,
      ::testing::ElementsAre(
          "Laissés derrière", "Assets Salesforce dont l'appareil a disparu d'Atera : 7",
          "- asset guid-0 PC\\_\\[0\\]", "- asset guid-1 PC\\_\\[1\\]", "- asset guid-2 PC\\_\\[2\\]",
          "- asset guid-3 PC\\_\\[3\\]", "- asset guid-4 PC\\_\\[4\\]", "… et 2 autres",
          "Customers Atera dont le compte Salesforce n'est plus client : inconnu (the run was stopped by "
          "[redacted])",
          "Contacts Atera dont le contact Salesforce a disparu : 0",
          "Aucun asset supprimé : 7 assets left behind are more than LEFTOVERS\\_MAX\\_DELETE allows (5)"));
}

// SendTeamsReport sends the message kind the setting picks; the fake's address is not a
// legacy connector host, so auto means the Workflows message there.
class SendTeamsReport : public notifstest::CapturedLog {
 protected:
  // The address and the format are globals, so they are reset here to keep one test's values out
  // of the next. The base TearDown must still be called: it points the log back to stdout and
  // closes the temporary file.
  void TearDown() override {
    notifs::URL.clear();
    notifs::TeamsWebhookFormat = notifs::WebhookFormat::Auto;
    CapturedLog::TearDown();
  }

  fakes::FakeServer fake_;
};

TEST_F(SendTeamsReport, PostsTheMessageKindTheSettingPicks) {
  static const struct {
    notifs::WebhookFormat setting;
    int status;
    const char* answer;
    const char* bodyStart;
    bool accepted;
  } cases[] = {
      {notifs::WebhookFormat::Auto, 202, "", "{\"type\":\"message\",\"attachments\":[", true},
      {notifs::WebhookFormat::Connector, 202, "", "{\"title\":\"R", false},
      {notifs::WebhookFormat::Workflows, 202, "", "{\"type\":\"message\",\"attachments\":[", true},
  };
  notifs::URL = fake_.url() + "/workflows/flow-77/triggers/manual/paths/invoke?sig=x";
  for (const auto& c : cases) {
    notifs::TeamsWebhookFormat = c.setting;
    fake_.reply("POST", ".*", c.status, c.answer, "text/plain");
    fake_.clearRequests();
    const common::Result<bool> sent = notifs::SendTeamsReport(sampleReport("larkbridge"));
    ASSERT_TRUE(sent.has_value()) << c.bodyStart;
    EXPECT_EQ(*sent, c.accepted) << c.bodyStart;
    auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 1u) << c.bodyStart;
    EXPECT_TRUE(requests[0].body.starts_with(c.bodyStart)) << requests[0].body;
  }
}

}  // namespace
