// The fake Teams' reading of a Workflows card: its facts, and whether they make up
// larkbridge's whole run report.
#include "sandbox/teams_card.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Facts = std::vector<std::pair<std::string, std::string>>;

const Facts kWholeReport = {
    {"Assets au total dans Atera", "12"},        {"Assets en succès dans Salesforce", "11"},
    {"Assets en erreur dans Salesforce", "1"},   {"Customers au total dans Salesforce", "3"},
    {"Customers en succès dans Atera", "2"},     {"Customers en erreur dans Atera", "1"},
    {"Contacts au total dans Salesforce", "40"}, {"Contacts en succès dans Atera", "39"},
    {"Contacts en erreur dans Atera", "-1"},     {"Date de début", "05-03-2024 14:05:09"},
    {"Date de fin", "05-03-2024 15:05:16"},      {"Durée", "1h0m7s"},
};

sandbox::Json cardMessage(const Facts& facts) {
  sandbox::Json factList = sandbox::Json::array();
  for (const auto& [title, value] : facts) factList.push_back({{"title", title}, {"value", value}});
  sandbox::Json card = {{"type", "AdaptiveCard"},
                        {"version", "1.4"},
                        {"body",
                         {{{"type", "TextBlock"}, {"text", "Résumé pour la tâche larkbridge"}},
                          {{"type", "FactSet"}, {"facts", factList}}}}};
  sandbox::Json attachment = {
      {"contentType", "application/vnd.microsoft.card.adaptive"}, {"contentUrl", nullptr}, {"content", card}};
  return {{"type", "message"}, {"attachments", sandbox::Json::array({attachment})}};
}

TEST(TeamsCard, ReadsFactsAndLinesOfAWorkflowsCard) {
  auto card = sandbox::readWorkflowsCard(cardMessage(kWholeReport));
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(card->facts, kWholeReport);
  EXPECT_TRUE(card->lines.starts_with("Résumé pour la tâche larkbridge\n  Assets au total dans Atera 12\n"))
      << card->lines;
  EXPECT_TRUE(sandbox::reportFactProblems(card->facts).empty());
}

TEST(TeamsCard, NamesEachMissingOrMalformedReportFact) {
  static const struct {
    const char* title;
    const char* value;  // nullptr: the fact is left out
    const char* problem;
  } cases[] = {
      {"Assets en erreur dans Salesforce", nullptr, "no fact \"Assets en erreur dans Salesforce\""},
      {"Durée", nullptr, "no fact \"Durée\""},
      {"Contacts au total dans Salesforce", "<b>40</b>",
       "\"Contacts au total dans Salesforce\" has the value \"<b>40</b>\""},
      {"Customers en succès dans Atera", "", "\"Customers en succès dans Atera\" has the value \"\""},
      {"Date de début", "2024-03-05 14:05:09", "\"Date de début\" has the value \"2024-03-05 14:05:09\""},
      {"Date de fin", "05-03-2024 15:05", "\"Date de fin\" has the value \"05-03-2024 15:05\""},
      {"Durée", "1h7s", "\"Durée\" has the value \"1h7s\""},
      {"Durée", "3607", "\"Durée\" has the value \"3607\""},
  };
  for (const auto& c : cases) {
    Facts facts;
    for (const auto& fact : kWholeReport) {
      if (fact.first != c.title) {
        facts.push_back(fact);
      } else if (c.value != nullptr) {
        facts.emplace_back(fact.first, c.value);
      }
    }
    EXPECT_EQ(sandbox::reportFactProblems(facts), std::vector<std::string>{c.problem}) << c.problem;
  }
}

TEST(TeamsCard, DurationsInEveryTextForm) {
  for (const char* duration : {"0s", "850ms", "59s", "5.25s", "2m5s", "1h0m7s", "26h3m0s"}) {
    Facts facts = kWholeReport;
    facts.back().second = duration;
    EXPECT_TRUE(sandbox::reportFactProblems(facts).empty()) << duration;
  }
}

}  // namespace
