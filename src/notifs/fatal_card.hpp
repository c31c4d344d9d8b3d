// The short card of a run that ended fatally (TEAMS_REPORT_FATAL=1): a run that ends so posts
// no report, and a channel that only reads the cards would otherwise hear nothing on exactly
// the nights that matter.
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "common/error.hpp"
#include "common/timestamp.hpp"

namespace notifs {

struct FatalReport {
  std::string AppName;
  common::Timestamp EndAt;
  std::string Message;  // the fatal message as it was logged
  int ExitStatus = 1;
};

// The card shows this many characters of the message at most.
inline constexpr std::size_t kFatalMessageCharacters = 500;

// The report's title with "(échec)": "Résumé pour la tâche larkbridge (échec)".
std::string fatalTitle(const FatalReport& report);
// The message as the card shows it: every secret of the run taken out, then cut to
// kFatalMessageCharacters.
std::string fatalMessageShown(const FatalReport& report);

// The Workflows card: the title as the heading, the end's date ("Date de fin") and the exit
// status ("Code de sortie") as facts, then the message as plain text.
nlohmann::ordered_json fatalWorkflowsMessage(const FatalReport& report);
// The connector message's HTML body: the same facts and the message, HTML-escaped.
std::string fatalConnectorBody(const FatalReport& report);

// Posts the card in the form TeamsWebhookFormat chooses to URL, as SendTeamsReport posts the
// report (the same acceptance rules, the HTTP layer's limits), the request taking at most
// `timeout` when that is not zero. Fails when the request cannot be built or sent.
common::Result<bool> SendTeamsFatalCard(const FatalReport& report,
                                        std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

}  // namespace notifs
