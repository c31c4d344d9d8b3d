#include "notifs/card_text.hpp"

#include <utility>

#include "common/redact.hpp"

namespace notifs {

using Json = nlohmann::ordered_json;

Json cardMessage(Json body) {
  Json card{{"$schema", "http://adaptivecards.io/schemas/adaptive-card.json"},
            {"type", "AdaptiveCard"},
            {"version", "1.4"},
            {"body", std::move(body)}};
  Json attachment{{"contentType", "application/vnd.microsoft.card.adaptive"},
                  {"contentUrl", nullptr},
                  {"content", std::move(card)}};
  return Json{{"type", "message"}, {"attachments", Json::array({std::move(attachment)})}};
}

Json cardHeading(const std::string& text) {
  return Json{{"type", "TextBlock"}, {"text", text}, {"size", "Large"}, {"weight", "Bolder"}, {"wrap", true}};
}

// A list or a heading would need the line's start, which is the program's: only what opens
// markup inside a line is escaped.
std::string markdownText(std::string_view text) {
  constexpr std::string_view kMarkup = "\\`*_[]<>~";
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at).starts_with(common::kRedacted)) {
      out.append(common::kRedacted.data(), common::kRedacted.size());
      at += common::kRedacted.size();
      // The mark's brackets with a parenthesis after them would make a link.
      if (at < text.size() && text[at] == '(') out.push_back('\\');
      continue;
    }
    if (kMarkup.find(text[at]) != std::string_view::npos) out.push_back('\\');
    out.push_back(text[at++]);
  }
  return out;
}

}  // namespace notifs
