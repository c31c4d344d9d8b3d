#include "notifs/webhook_format.hpp"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace notifs {
// Names the format in assertion messages.
inline std::ostream& operator<<(std::ostream& out, WebhookFormat format) {
  switch (format) {
    case WebhookFormat::Auto: return out << "auto";
    case WebhookFormat::Connector: return out << "connector";
    case WebhookFormat::Workflows: return out << "workflows";
  }
  return out << "?";
}
}  // namespace notifs

namespace {

using notifs::WebhookFormat;

TEST(DetectWebhookFormat, ByTheAddressHost) {
  static const struct {
    const char* url;
    WebhookFormat expected;
  } cases[] = {
      {"https://prod-12.westeurope.logic.azure.com:443/workflows/abc/triggers/manual/paths/invoke?api-version=2016-06-01&sig=s",
       WebhookFormat::Workflows},
      {"https://default0123.ab.environment.api.powerplatform.com/powerautomate/automations/direct/workflows/abc/"
       "triggers/manual/paths/invoke?api-version=1&sig=s",
       WebhookFormat::Workflows},
      {"https://default0123.ab.environment.api.powerplatform.com:8443/x", WebhookFormat::Workflows},
      {"HTTPS://Prod-12.WestEurope.LOGIC.Azure.COM/workflows/abc", WebhookFormat::Workflows},
      {"https://x.Api.PowerPlatform.Com:443/x", WebhookFormat::Workflows},
      {"https://user:pw@prod-1.logic.azure.com/x", WebhookFormat::Workflows},
      // Look-alikes and the bare domains are not Workflows hosts.
      {"https://logic.azure.com.evil.example/workflows/abc/triggers/manual/paths/invoke", WebhookFormat::Connector},
      {"https://prod-1.logic.azure.com.evil.example:443/x", WebhookFormat::Connector},
      {"https://evillogic.azure.com/x", WebhookFormat::Connector},
      {"https://logic.azure.com/x", WebhookFormat::Connector},
      {"https://api.powerplatform.com/x", WebhookFormat::Connector},
      {"https://evil.example/x.logic.azure.com/x?h=.api.powerplatform.com", WebhookFormat::Connector},
      {"https://prod-1.logic.azure.com@evil.example/x", WebhookFormat::Connector},
      // Legacy connector addresses and anything else.
      {"https://contoso.webhook.office.com/webhookb2/abc@def/IncomingWebhook/123/456", WebhookFormat::Connector},
      {"http://127.0.0.1:8080/workflows/abc/triggers/manual/paths/invoke", WebhookFormat::Connector},
      {"http://[::1]:443/x", WebhookFormat::Connector},
      {"prod-1.logic.azure.com/workflows/abc", WebhookFormat::Connector},  // no scheme: no host
      {"https://prod-1.logic.azure.com:port/x", WebhookFormat::Connector},  // does not parse
      {"::not an address", WebhookFormat::Connector},
      {"", WebhookFormat::Connector},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notifs::detectWebhookFormat(c.url), c.expected) << c.url;
    EXPECT_EQ(notifs::resolveWebhookFormat(WebhookFormat::Auto, c.url), c.expected) << c.url;
  }
}

TEST(ResolveWebhookFormat, AnExplicitSettingWinsOverTheHost) {
  const std::string workflowsHost = "https://prod-1.logic.azure.com/x";
  const std::string connectorHost = "https://contoso.webhook.office.com/webhookb2/x";
  EXPECT_EQ(notifs::resolveWebhookFormat(WebhookFormat::Connector, workflowsHost), WebhookFormat::Connector);
  EXPECT_EQ(notifs::resolveWebhookFormat(WebhookFormat::Workflows, connectorHost), WebhookFormat::Workflows);
}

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
