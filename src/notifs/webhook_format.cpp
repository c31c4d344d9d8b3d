#include "notifs/webhook_format.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "common/url.hpp"

namespace notifs {

namespace {

// Workflows webhooks are served from subdomains of these; the leading dot keeps both a
// look-alike ("evillogic.azure.com") and the bare domain out.
constexpr std::string_view kWorkflowsHostSuffixes[] = {".logic.azure.com", ".api.powerplatform.com"};

// The host without its port, lower-cased. parseURL has already checked that a port, when
// there is one, is digits after the last colon (after the closing bracket for IPv6).
std::string hostName(std::string host) {
  const std::size_t bracket = host.rfind(']');
  const std::size_t colon = host.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) host.erase(colon);
  std::ranges::transform(host, host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host;
}

}  // namespace

std::optional<WebhookFormat> parseWebhookFormat(std::string_view name) {
  if (name.empty() || name == "auto") return WebhookFormat::Auto;
  if (name == "connector") return WebhookFormat::Connector;
  if (name == "workflows") return WebhookFormat::Workflows;
  return std::nullopt;
}

WebhookFormat detectWebhookFormat(std::string_view url) {
  auto parsed = common::parseURL(url);
  if (!parsed) return WebhookFormat::Connector;
  const std::string host = hostName(parsed->host);
  for (std::string_view suffix : kWorkflowsHostSuffixes) {
    if (host.ends_with(suffix)) return WebhookFormat::Workflows;
  }
  return WebhookFormat::Connector;
}

WebhookFormat resolveWebhookFormat(WebhookFormat setting, std::string_view url) {
  return setting == WebhookFormat::Auto ? detectWebhookFormat(url) : setting;
}

}  // namespace notifs
