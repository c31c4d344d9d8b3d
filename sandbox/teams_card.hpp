// Reading the two kinds of Teams webhook message and showing them as plain lines: the legacy
// connector message {"title","text"} with HTML text, and the Workflows Adaptive Card message.
#pragma once

#include <expected>
#include <string>
#include <string_view>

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

}  // namespace sandbox
