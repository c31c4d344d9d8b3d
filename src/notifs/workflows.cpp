#include "notifs/workflows.hpp"

#include "common/json/writer.hpp"
#include "common/log.hpp"
#include "notifs/webhook.hpp"

namespace notifs {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kAPIUsageLabel = "Utilisation de l'API Salesforce";
constexpr std::string_view kUnchangedLabels[] = {
    "Assets inchangés dans Salesforce", "Customers inchangés dans Atera", "Contacts inchangés dans Atera"};

Json heading(const std::string& text) {
  return Json{{"type", "TextBlock"}, {"text", text}, {"size", "Large"}, {"weight", "Bolder"}, {"wrap", true}};
}

// A separator line above each group stands for the connector message's hyphen lines.
Json factSet(const ReportGroup& group) {
  Json facts = Json::array();
  for (const ReportFact& fact : group.facts)
    facts.push_back(Json{{"title", fact.label}, {"value", fact.value}});
  return Json{{"type", "FactSet"}, {"separator", true}, {"facts", std::move(facts)}};
}

}  // namespace

Json workflowsMessage(const Report& report) {
  Json body = Json::array();
  body.push_back(heading(reportTitle(report)));
  for (const ReportGroup& group : reportGroups(report)) body.push_back(factSet(group));
  // Only the card shows it: the connector message keeps its fixed text.
  if (report.SalesforceAPIUsage) {
    body.push_back(Json{{"type", "FactSet"},
                        {"separator", true},
                        {"facts", Json::array({Json{{"title", kAPIUsageLabel},
                                                    {"value", apiUsageText(*report.SalesforceAPIUsage)}}})}});
  }

  if (report.Unchanged) {
    const UnchangedCounts& unchanged = *report.Unchanged;
    Json facts = Json::array();
    const std::int64_t counts[] = {unchanged.Assets, unchanged.Customers, unchanged.Contacts};
    for (std::size_t i = 0; i < 3; ++i) {
      facts.push_back(Json{{"title", kUnchangedLabels[i]}, {"value", std::to_string(counts[i])}});
    }
    body.push_back(Json{{"type", "FactSet"}, {"separator", true}, {"facts", std::move(facts)}});
  }

  Json card{{"$schema", "http://adaptivecards.io/schemas/adaptive-card.json"},
            {"type", "AdaptiveCard"},
            {"version", "1.4"},
            {"body", std::move(body)}};
  Json attachment{{"contentType", "application/vnd.microsoft.card.adaptive"},
                  {"contentUrl", nullptr},
                  {"content", std::move(card)}};
  return Json{{"type", "message"}, {"attachments", Json::array({std::move(attachment)})}};
}

common::Result<bool> postWorkflowsMessage(const nlohmann::ordered_json& message, const std::string& url) {
  auto body = common::json::encode(message);
  if (!body) common::log::fatalMessage(body.error().message());

  auto response = postWebhook(std::move(*body), url);
  if (!response) return std::unexpected(std::move(response.error()));
  return isSuccessStatus(response->status);
}

}  // namespace notifs
