#include "notifs/webhook.hpp"

#include "common/log.hpp"
#include "common/url.hpp"

namespace notifs {

namespace {

// The address as it may be shown: its path and query carry the webhook's secret.
std::string shownAddress(const std::string& url) {
  return common::schemeAndHost(url).value_or("(unparsable address)");
}

}  // namespace

bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

common::http::Response postWebhook(std::string body, const std::string& url) {
  if (!common::isHttpAddress(url)) {
    common::log::fatal("creating POST request to '{}': the webhook address is not an http or https address",
                       shownAddress(url));
  }
  common::http::Request request{
      .method = "POST",
      .url = url,
      .headers = {{"Content-Type", "application/json; charset=utf-8"}},
      .body = std::move(body),
  };
  common::http::Client client;
  auto response = client.send(request);
  if (!response) {
    // The HTTP layer never puts the path or query in its error text.
    common::log::fatal("POST '{}': {}", shownAddress(url), response.error());
  }
  if (!isSuccessStatus(response->status)) {
    common::log::error("Erreur pour la requete POST vers '{}' code de retour HTTP : {}\n", shownAddress(url),
                       response->status);
    common::log::write(common::log::Level::Error, response->body);
  }
  return std::move(*response);
}

}  // namespace notifs
