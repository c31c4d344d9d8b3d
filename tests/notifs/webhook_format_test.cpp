/*
 * Pins down how the message format for a webhook is chosen: by parsing the setting's text, by
 * looking at the address's host, and by combining the two. An explicit format is used as given,
 * while Auto leaves the choice to the host. Anything not recognised as a legacy connector host,
 * including an address that yields no host, comes out as Workflows. The tests are tables of
 * literal inputs and need no server or fixture.
 */
#include "notifs/webhook_format.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace notifs {
// Names the format in assertion messages.
inline std::ostream& operator<<(std::ostream& out, WebhookFormat format) {
  // The operator sits in the enum's own namespace so that argument-dependent lookup finds it from
  // inside GoogleTest's printers. A value outside the three enumerators falls through to "?"
  // below.
  switch (format) {
    case WebhookFormat::Auto:
      return out << "auto";
    case WebhookFormat::Connector:
      return out << "connector";
    case WebhookFormat::Workflows:
      return out << "workflows";
  }
  return out << "?";
}
}  // namespace notifs

namespace {

using notifs::WebhookFormat;

TEST(DetectWebhookFormat, ConnectorOnlyForTheLegacyConnectorHosts) {
  static const struct {
    const char* url;
    WebhookFormat expected;
  } cases[] = {
      // The retired Office 365 connectors' hosts.
      {"https://contoso.webhook.office.com/webhookb2/abc@def/IncomingWebhook/123/456",
       WebhookFormat::Connector},
      {"HTTPS://Contoso.WEBHOOK.Office.COM:443/webhookb2/x", WebhookFormat::Connector},
      {"https://a.b.webhook.office.com/webhookb2/x", WebhookFormat::Connector},
      {"https://contoso.webhook.office.com./webhookb2/x", WebhookFormat::Connector},  // final dot
      {"https://outlook.office.com/webhook/abc@def/IncomingWebhook/123/456", WebhookFormat::Connector},
      {"https://Outlook.Office365.com:443/webhook/x", WebhookFormat::Connector},
      {"https://user:pw@outlook.office.com/webhook/x", WebhookFormat::Connector},
      // Workflows hosts vary: every other host is one.
      {"https://prod-12.westeurope.logic.azure.com:443/workflows/abc/triggers/manual/paths/"
       "invoke?api-version=2016-06-01&sig=s",
       WebhookFormat::Workflows},
      {"https://default0123.ab.environment.api.powerplatform.com/powerautomate/automations/direct/workflows/"
       "abc/"
       "triggers/manual/paths/invoke?api-version=1&sig=s",
       WebhookFormat::Workflows},
      {"https://flows.proxy.example/x", WebhookFormat::Workflows},
      {"http://127.0.0.1:8080/webhookb2/abc", WebhookFormat::Workflows},
      {"http://[::1]:443/x", WebhookFormat::Workflows},
      // Look-alikes of the connector hosts are not connector hosts.
      {"https://webhook.office.com/webhookb2/x", WebhookFormat::Workflows},  // the bare domain
      {"https://evilwebhook.office.com/webhookb2/x", WebhookFormat::Workflows},
      {"https://contoso.webhook.office.com.evil.example/webhookb2/x", WebhookFormat::Workflows},
      {"https://contoso.webhook.office.co/webhookb2/x", WebhookFormat::Workflows},
      {"https://xoutlook.office.com/webhook/x", WebhookFormat::Workflows},
      {"https://mail.outlook.office.com/webhook/x", WebhookFormat::Workflows},
      {"https://outlook.office.com.evil.example/webhook/x", WebhookFormat::Workflows},
      {"https://outlook.office365.com.evil.example/webhook/x", WebhookFormat::Workflows},
      {"https://outlook.office.com@evil.example/webhook/x", WebhookFormat::Workflows},
      {"https://evil.example/x.webhook.office.com/x?h=outlook.office.com", WebhookFormat::Workflows},
      // Addresses without a host.
      {"contoso.webhook.office.com/webhookb2/x", WebhookFormat::Workflows},  // no scheme: no host
      {"https://outlook.office.com:port/x", WebhookFormat::Workflows},       // does not parse
      {"", WebhookFormat::Workflows},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notifs::detectWebhookFormat(c.url), c.expected) << c.url;
    // Auto has to give the same answer as direct detection, so one table covers both functions.
    EXPECT_EQ(notifs::resolveWebhookFormat(WebhookFormat::Auto, c.url), c.expected) << c.url;
  }
}

// Each setting is paired with a host that detection would class the other way, so neither
// expectation could be met if the host were consulted.
TEST(ResolveWebhookFormat, AnExplicitSettingWinsOverTheHost) {
  const std::string workflowsHost = "https://prod-1.logic.azure.com/x";
  const std::string connectorHost = "https://contoso.webhook.office.com/webhookb2/x";
  EXPECT_EQ(notifs::resolveWebhookFormat(WebhookFormat::Connector, workflowsHost), WebhookFormat::Connector);
  EXPECT_EQ(notifs::resolveWebhookFormat(WebhookFormat::Workflows, connectorHost), WebhookFormat::Workflows);
}

// Names match exactly: a capital letter, a leading blank or a missing final "s" is enough to be
// refused. A refusal is nullopt, which stays distinct from Auto, the result for empty text.
TEST(ParseWebhookFormat, ThreeNamesAndEmptyForAuto) {
  static const struct {
    const char* name;
    std::optional<WebhookFormat> expected;
  } cases[] = {
      {"", WebhookFormat::Auto},
      {"auto", WebhookFormat::Auto},
      {"connector", WebhookFormat::Connector},
      {"workflows", WebhookFormat::Workflows},
      {"workflow", std::nullopt},
      {"Workflows", std::nullopt},
      {" connector", std::nullopt},
      {"adaptive", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notifs::parseWebhookFormat(c.name), c.expected) << '"' << c.name << '"';
  }
}

}  // namespace
