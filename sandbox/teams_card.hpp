// Reading the two kinds of Teams webhook message and showing them as plain lines: the legacy
// connector message {"title","text"} with HTML text, and the Workflows Adaptive Card message.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sandbox/atera_records.hpp"

namespace sandbox {

// HTML as lines: <br /> breaks the line, other tags are dropped, entities resolved.
std::string htmlToLines(std::string_view html);

// The connector message shown as its title and its text's lines; the error says why Teams
// would refuse it.
std::expected<std::string, std::string> readConnectorMessage(const Json& message);

// The Workflows message {"type":"message","attachments":[{"contentType":
// "application/vnd.microsoft.card.adaptive","contentUrl":null,"content":{"type":"AdaptiveCard",...}}]}
// shown as the card's texts and facts; the error says what is wrong with it.
std::expected<std::string, std::string> readWorkflowsMessage(const Json& message);

// A Workflows message read whole: the card as lines, and every fact of it as title and value.
struct WorkflowsCard {
  std::string lines;
  std::vector<std::pair<std::string, std::string>> facts;
};
std::expected<WorkflowsCard, std::string> readWorkflowsCard(const Json& message);

// What keeps the facts from showing larkbridge's run report: each of its twelve titles that is
// missing, or whose value is not of its form (a decimal counter, a date "05-03-2024 14:05:09",
// a duration such as "1h0m7s"). Empty when they show it. Teams itself accepts any card, so the
// sandbox reports these rather than refusing the card.
std::vector<std::string> reportFactProblems(const std::vector<std::pair<std::string, std::string>>& facts);

}  // namespace sandbox
