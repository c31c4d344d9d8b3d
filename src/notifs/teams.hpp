// The message posted to a Teams incoming webhook, and its delivery.
#pragma once

#include <string>
#include <tuple>

#include "common/error.hpp"
#include "common/json/fields.hpp"

namespace notifs {

struct msftTeamsMessage {
  std::string Title;
  std::string Text;  // HTML

  static constexpr auto fields() {
    return std::tuple{common::json::field("Title", "title", &msftTeamsMessage::Title),
                      common::json::field("Text", "text", &msftTeamsMessage::Text)};
  }
};

// Posts the message as JSON to `url` with a fresh HTTP client. True only when the answer's
// status is 200-299 and its body is exactly "1". A status outside 200-299 logs two error
// lines (the address reduced to scheme and host, then the body). Ends the process with a
// fatal message when the message cannot be encoded; fails as postWebhook does when the
// request cannot be built or sent. Neither shows the address's path or query.
common::Result<bool> postTeamsMessage(const msftTeamsMessage& message, const std::string& url);

}  // namespace notifs
