#include "notifs/workflows.hpp"

#include "common/cut_text.hpp"
#include "common/json/writer.hpp"
#include "common/log.hpp"
#include "common/redact.hpp"
#include "notifs/card_text.hpp"
#include "notifs/webhook.hpp"

namespace notifs {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kAPIUsageLabel = "Utilisation de l'API Salesforce";
constexpr std::string_view kUnchangedLabels[] = {
    "Assets inchangés dans Salesforce", "Customers inchangés dans Atera", "Contacts inchangés dans Atera"};

// A separator line above each group stands for the connector message's hyphen lines.
Json factSet(const ReportGroup& group) {
  Json facts = Json::array();
  for (const ReportFact& fact : group.facts)
    facts.push_back(Json{{"title", fact.label}, {"value", fact.value}});
  return Json{{"type", "FactSet"}, {"separator", true}, {"facts", std::move(facts)}};
}

// A cause as the card shows it: at most this many characters.
constexpr std::size_t kCauseCharacters = 120;

// "contact 003... (Atera 57) : <cause>", one line per failed record, secrets taken out.
std::string failureLine(const ReportFailure& failure) {
  std::string line = failure.Kind;
  if (!failure.SalesforceID.empty()) {
    line.push_back(' ');
    line += markdownText(common::redact(failure.SalesforceID));
  }
  if (failure.AteraNumber > 0) line += fmt::format(" (Atera {})", failure.AteraNumber);
  line += " : ";
  line += markdownText(common::cutText(common::redact(failure.Cause), kCauseCharacters));
  return line;
}

// The failed records of the run: a few lines, whatever their number, so that the card stays
// far below the size Teams takes.
Json failuresSection(const Report& report) {
  Json items = Json::array();
  items.push_back(Json{{"type", "TextBlock"}, {"text", "Échecs"}, {"weight", "Bolder"}, {"wrap", true}});
  for (const ReportFailure& failure : report.Failures) {
    items.push_back(Json{{"type", "TextBlock"}, {"text", failureLine(failure)}, {"wrap", true}});
  }
  const std::int64_t more = report.FailureCount - static_cast<std::int64_t>(report.Failures.size());
  if (more > 0)
    items.push_back(Json{{"type", "TextBlock"},
                         {"text", fmt::format("… et {} {}", more, more == 1 ? "autre" : "autres")},
                         {"wrap", true}});
  return Json{{"type", "Container"}, {"separator", true}, {"items", std::move(items)}};
}

// The card's words for what the sync left behind, by kind ("asset", "customer", "contact").
std::string_view leftoverLabel(std::string_view kind) {
  if (kind == "customer") return "Customers Atera dont le compte Salesforce n'est plus client";
  if (kind == "contact") return "Contacts Atera dont le contact Salesforce a disparu";
  return "Assets Salesforce dont l'appareil a disparu d'Atera";
}

// What the sync left behind: a count by kind (or why it could not be told), the first few
// records of each, and for a clean run what was deleted.
Json leftoversSection(const Leftovers& leftovers) {
  Json items = Json::array();
  items.push_back(
      Json{{"type", "TextBlock"}, {"text", "Laissés derrière"}, {"weight", "Bolder"}, {"wrap", true}});
  const auto line = [&items](std::string text) {
    items.push_back(Json{{"type", "TextBlock"}, {"text", std::move(text)}, {"wrap", true}});
  };
  for (const LeftoverKindReport& kind : leftovers.Kinds) {
    if (!kind.Count) {
      line(fmt::format("{} : inconnu ({})", leftoverLabel(kind.Kind),
                       markdownText(common::cutText(common::redact(kind.Unknown), kCauseCharacters))));
      continue;
    }
    line(fmt::format("{} : {}", leftoverLabel(kind.Kind), *kind.Count));
    for (std::size_t i = 0; i < kind.First.size() && i < kCardLeftovers; ++i) {
      const LeftoverRecord& record = kind.First[i];
      std::string text = fmt::format("- {} {}", kind.Kind, markdownText(common::redact(record.ID)));
      if (!record.Name.empty())
        fmt::format_to(std::back_inserter(text), " {}",
                       markdownText(common::cutText(common::redact(record.Name), kCauseCharacters)));
      line(std::move(text));
    }
    const auto more = *kind.Count - static_cast<std::int64_t>(std::min(kind.First.size(), kCardLeftovers));
    if (more > 0) line(fmt::format("… et {} {}", more, more == 1 ? "autre" : "autres"));
  }
  if (leftovers.Clean) {
    if (!leftovers.NotDeleted.empty()) {
      line(
          fmt::format("Aucun asset supprimé : {}",
                      markdownText(common::cutText(common::redact(leftovers.NotDeleted), kCauseCharacters))));
    } else {
      line(fmt::format("Assets supprimés de Salesforce (corbeille, 15 jours) : {}", leftovers.Deleted));
    }
  }
  return Json{{"type", "Container"}, {"separator", true}, {"items", std::move(items)}};
}

// The Atera key's coming (or past) expiry, in the card's words.
Json keyExpiryBlock(const common::Timestamp& expiry, const common::Timestamp& now) {
  const std::string date = expiry.formatDate();
  const bool past = expiry.since(now).count() <= 0;
  return Json{{"type", "TextBlock"},
              {"text", past ? fmt::format("La clé API Atera a expiré le {}", date)
                            : fmt::format("La clé API Atera expire le {} : préparez la suivante", date)},
              {"color", "Warning"},
              {"separator", true},
              {"wrap", true}};
}

}  // namespace

Json workflowsMessage(const Report& report) {
  Json body = Json::array();
  body.push_back(cardHeading(reportTitle(report)));
  for (const ReportGroup& group : reportGroups(report)) body.push_back(factSet(group));
  // Which records failed, right after the counters that count them.
  if (report.FailureCount > 0) body.push_back(failuresSection(report));
  if (report.Leftovers) body.push_back(leftoversSection(*report.Leftovers));
  if (report.AteraKeyExpiry) body.push_back(keyExpiryBlock(*report.AteraKeyExpiry, report.EndAt));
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

  return cardMessage(std::move(body));
}

common::Result<bool> postWorkflowsMessage(const nlohmann::ordered_json& message, const std::string& url) {
  auto body = common::json::encode(message);
  if (!body) common::log::fatalMessage(body.error().message());

  auto response = postWebhook(std::move(*body), url);
  if (!response) return std::unexpected(std::move(response.error()));
  return isSuccessStatus(response->status);
}

}  // namespace notifs
