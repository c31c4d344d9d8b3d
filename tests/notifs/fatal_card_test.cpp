#include "notifs/fatal_card.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/json/writer.hpp"
#include "common/redact.hpp"
#include "notifs/notifs_fixtures.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using FatalCard = notifstest::ParisTime;

notifs::FatalReport report(std::string message) {
  return {"larkbridge", common::Timestamp::fromUnixLocal(notifstest::kMarch5, 0), std::move(message), 1};
}

TEST_F(FatalCard, IsTheTitleWithEchecTheFactsAndTheMessage) {
  const auto encoded =
      common::json::encode(notifs::fatalWorkflowsMessage(report("Failed login to salesforce : refused")));
  ASSERT_TRUE(encoded) << encoded.error().message();
  EXPECT_EQ(
      *encoded,
      "{\"type\":\"message\",\"attachments\":[{\"contentType\":\"application/vnd.microsoft.card.adaptive\","
      "\"contentUrl\":null,\"content\":{\"$schema\":\"http://adaptivecards.io/schemas/adaptive-card.json\","
      "\"type\":\"AdaptiveCard\",\"version\":\"1.4\",\"body\":["
      "{\"type\":\"TextBlock\",\"text\":\"Résumé pour la tâche larkbridge (échec)\",\"size\":\"Large\","
      "\"weight\":\"Bolder\",\"wrap\":true},"
      "{\"type\":\"FactSet\",\"separator\":true,\"facts\":["
      "{\"title\":\"Date de fin\",\"value\":\"05-03-2024 14:05:09\"},"
      "{\"title\":\"Code de sortie\",\"value\":\"1\"}]},"
      "{\"type\":\"TextBlock\",\"text\":\"Failed login to salesforce : refused\",\"separator\":true,"
      "\"wrap\":true}]}}]}");
  EXPECT_EQ(
      notifs::fatalConnectorBody(report("a <b> & \"c\"")),
      "Date de fin : <i>05-03-2024 14:05:09</i><br />Code de sortie : <b>1</b><br />-------------------<br />"
      "a &lt;b&gt; &amp; &#34;c&#34;");
}

// The message as the card shows it: no secret, at most 500 characters (of UTF-8 text, not
// bytes), and no Markdown of its own on the Workflows card.
TEST_F(FatalCard, ShowsTheMessageRedactedCutAndAsPlainText) {
  common::addSecret("fatal-5ecret-key");
  struct Case {
    const char* name;
    std::string message;
    std::string shown;
  };
  const auto repeated = [](std::string_view unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += unit;
    return text;
  };
  // Added one by one: GCC 12 takes the destruction of a braced list of them for an access out
  // of bounds.
  std::vector<Case> cases;
  cases.push_back(
      {"a secret", "key fatal-5ecret-key refused", "key " + std::string(common::kRedacted) + " refused"});
  cases.push_back({"500 characters", repeated("x", 500), repeated("x", 500)});
  cases.push_back({"501 characters", repeated("x", 501), repeated("x", 500) + "…"});
  cases.push_back({"accents", repeated("é", 501), repeated("é", 500) + "…"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(notifs::fatalMessageShown(report(c.message)), c.shown);
    const auto card = common::json::encode(notifs::fatalWorkflowsMessage(report(c.message)));
    ASSERT_TRUE(card);
    EXPECT_THAT(*card, Not(HasSubstr("fatal-5ecret-key")));
    EXPECT_THAT(notifs::fatalConnectorBody(report(c.message)), Not(HasSubstr("fatal-5ecret-key")));
  }
  const auto card = common::json::encode(notifs::fatalWorkflowsMessage(report("see [here](http://x) *now*")));
  ASSERT_TRUE(card);
  EXPECT_THAT(*card, HasSubstr("see \\\\[here\\\\](http://x) \\\\*now\\\\*"));
}

}  // namespace
