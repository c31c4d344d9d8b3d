// The pieces every Workflows card shares: its envelope, its heading, and text from outside
// made safe to show in it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace notifs {

// {"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive",
// "contentUrl":null,"content":{an Adaptive Card 1.4 whose body is `body`}}]}.
nlohmann::ordered_json cardMessage(nlohmann::ordered_json body);

// A large bold heading that wraps.
nlohmann::ordered_json cardHeading(const std::string& text);

// Text from outside as the card's Markdown shows it, never as markup: each character that
// could open a link, an emphasis or code is escaped; the redaction's own mark stays.
std::string markdownText(std::string_view text);

}  // namespace notifs
