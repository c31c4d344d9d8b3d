#include "notifs/teams.hpp"

#include "common/http.hpp"
#include "common/json/writer.hpp"
#include "common/log.hpp"
#include "common/url.hpp"

namespace notifs {

namespace {

// The address as it may be shown: its path and query carry the webhook's secret.
std::string shownAddress(const std::string& url) {
  return common::schemeAndHost(url).value_or("(unparsable address)");
}

}  // namespace

bool postTeamsMessage(msftTeamsMessage message, const std::string& url) {
  auto body = common::json::encode(message);
  if (!body) common::log::fatalMessage(body.error().message());

  if (!common::isHttpAddress(url)) {
    common::log::fatal("creating POST request to '{}': the webhook address is not an http or https address",
                       shownAddress(url));
  }
  common::http::Request request{
      .method = "POST",
      .url = url,
      .headers = {{"Content-Type", "application/json; charset=utf-8"}},
      .body = std::move(*body),
  };
  common::http::Client client;
  auto response = client.send(request);
  if (!response) {
    // The HTTP layer never puts the path or query in its error text.
    common::log::fatal("POST '{}': {}", shownAddress(url), response.error());
  }
  if (response->status < 200 || response->status > 299) {
    common::log::error("Erreur pour la requete POST vers '{}' code de retour HTTP : {}\n", shownAddress(url),
                       response->status);
    common::log::write(common::log::Level::Error, response->body);
  }
  // Accepted only with a success status and the connector's "1" answer.
  return response->status >= 200 && response->status <= 299 && response->body == "1";
}

}  // namespace notifs
