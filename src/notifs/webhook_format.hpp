// Which message a Teams webhook takes: the legacy connector's {"title","text"} with HTML, or
// the Adaptive Card message of a webhook made with the Teams Workflows app.
#pragma once

#include <optional>
#include <string_view>

namespace notifs {

enum class WebhookFormat { Auto, Connector, Workflows };

// "auto" (also the empty text), "connector" or "workflows"; nothing for any other text.
std::optional<WebhookFormat> parseWebhookFormat(std::string_view name);

// Connector when the address's host, without letter case, port or a final dot, is a legacy
// connector host: a subdomain of webhook.office.com, outlook.office.com or
// outlook.office365.com; Workflows for every other host and for an address that does not
// parse.
WebhookFormat detectWebhookFormat(std::string_view url);

// The format to send in: Auto detected from the address, the other two as they are.
WebhookFormat resolveWebhookFormat(WebhookFormat setting, std::string_view url);

}  // namespace notifs
