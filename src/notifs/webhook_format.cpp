#include "notifs/webhook_format.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "common/url.hpp"

namespace notifs {

namespace {

// The retired Office 365 connectors' hosts: subdomains of webhook.office.com (the leading dot
// keeps the bare domain and look-alikes such as "evilwebhook.office.com" out) and two exact
// hosts. Every webhook made today is a Workflows one, on hosts that vary.
constexpr std::string_view kConnectorHostSuffix = ".webhook.office.com";
constexpr std::string_view kConnectorHosts[] = {"outlook.office.com", "outlook.office365.com"};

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
  if (!parsed) return WebhookFormat::Workflows;
  std::string host = hostName(parsed->host);
  if (host.ends_with('.')) host.pop_back();  // the same host, written as a full name
  if (host.ends_with(kConnectorHostSuffix)) return WebhookFormat::Connector;
  for (std::string_view connectorHost : kConnectorHosts) {
    if (host == connectorHost) return WebhookFormat::Connector;
  }
  return WebhookFormat::Workflows;
}

WebhookFormat resolveWebhookFormat(WebhookFormat setting, std::string_view url) {
  return setting == WebhookFormat::Auto ? detectWebhookFormat(url) : setting;
}

}  // namespace notifs
