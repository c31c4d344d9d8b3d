/*
 * Builds and posts the short card for a run that ended fatally. SendTeamsFatalCard resolves the
 * webhook's format, encodes either the Adaptive Card or the connector message, and posts it
 * through postWebhook. Both forms take their title and shortened message from the same two
 * helpers, so they say the same thing. URL and TeamsWebhookFormat are read at the call, so
 * useSettings must have run before it.
 */
#include "notifs/fatal_card.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "common/cut_text.hpp"
#include "common/json/writer.hpp"
#include "common/redact.hpp"
#include "common/xml_escape.hpp"
#include "notifs/card_text.hpp"
#include "notifs/report.hpp"
#include "notifs/settings.hpp"
#include "notifs/teams.hpp"
#include "notifs/webhook.hpp"

namespace notifs {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kEndLabel = "Date de fin";
constexpr std::string_view kStatusLabel = "Code de sortie";

}  // namespace

std::string fatalTitle(const FatalReport& report) {
  // The report's own title rule, the failure in the place of an interruption.
  Report titled;
  // reportTitle reads only these two fields; the rest keep their defaults.
  titled.AppName = report.AppName;
  titled.Interruption = "échec";
  return reportTitle(titled);
}

std::string fatalMessageShown(const FatalReport& report) {
  // Redaction comes before the cut: a secret split at the limit would no longer match whole, and
  // its beginning would be shown.
  return common::cutText(common::redact(report.Message), kFatalMessageCharacters);
}

Json fatalWorkflowsMessage(const FatalReport& report) {
  Json facts = Json::array({Json{{"title", kEndLabel}, {"value", report.EndAt.reportDateTime()}},
                            Json{{"title", kStatusLabel}, {"value", std::to_string(report.ExitStatus)}}});
  Json body = Json::array();
  body.push_back(cardHeading(fatalTitle(report)));
  body.push_back(Json{{"type", "FactSet"}, {"separator", true}, {"facts", std::move(facts)}});
  // Escaping follows the cut, so added backslashes do not count towards the 500 characters and
  // none is parted from its character.
  body.push_back(Json{{"type", "TextBlock"},
                      {"text", markdownText(fatalMessageShown(report))},
                      {"separator", true},
                      {"wrap", true}});
  return cardMessage(std::move(body));
}

std::string fatalConnectorBody(const FatalReport& report) {
  return fmt::format("{} : <i>{}</i><br />{} : <b>{}</b><br />-------------------<br />{}", kEndLabel,
                     report.EndAt.reportDateTime(), kStatusLabel, report.ExitStatus,
                     common::xmlEscape(fatalMessageShown(report), common::XmlQuotes::Numeric));
}

common::Result<bool> SendTeamsFatalCard(const FatalReport& report, std::chrono::milliseconds timeout) {
  const bool workflows = resolveWebhookFormat(TeamsWebhookFormat, URL) == WebhookFormat::Workflows;
  auto body = workflows
                  ? common::json::encode(fatalWorkflowsMessage(report))
                  : common::json::encode(msftTeamsMessage{fatalTitle(report), fatalConnectorBody(report)});
  // An encoding failure goes back to the caller here, whereas postTeamsMessage and
  // postWorkflowsMessage end the process on one.
  if (!body) return std::unexpected(std::move(body.error()));
  auto response = postWebhook(std::move(*body), URL, timeout);
  if (!response) return std::unexpected(std::move(response.error()));
  // As for the report: Workflows answers 202 with an empty body, a connector "1".
  return isSuccessStatus(response->status) && (workflows || response->body == "1");
}

}  // namespace notifs
