// The run report's settings: written once by start-up, only read afterwards.
#pragma once

#include <string>
#include <utility>

#include "notifs/webhook_format.hpp"

namespace notifs {

// The Teams webhook address. Its path and query are secret: never shown in full.
inline std::string URL;

// Which message the webhook takes (TEAMS_WEBHOOK_FORMAT); Auto decides by the address's host.
inline WebhookFormat TeamsWebhookFormat = WebhookFormat::Auto;

// Sets both, once, before the report.
inline void useSettings(std::string url, WebhookFormat format) {
  URL = std::move(url);
  TeamsWebhookFormat = format;
}

}  // namespace notifs
