#include "notifs/teams.hpp"

#include "common/json/writer.hpp"
#include "common/log.hpp"
#include "notifs/webhook.hpp"

namespace notifs {

common::Result<bool> postTeamsMessage(const msftTeamsMessage& message, const std::string& url) {
  auto body = common::json::encode(message);
  if (!body) common::log::fatalMessage(body.error().message());

  auto response = postWebhook(std::move(*body), url);
  if (!response) return std::unexpected(std::move(response.error()));
  // Accepted only with a success status and the connector's "1" answer.
  return isSuccessStatus(response->status) && response->body == "1";
}

}  // namespace notifs
