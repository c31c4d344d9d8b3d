#include "notifs/webhook.hpp"

#include "common/log.hpp"
#include "common/redact.hpp"
#include "common/url.hpp"

namespace notifs {

namespace {

// The address as it may be shown: its path and query carry the webhook's secret.
std::string shownAddress(const std::string& url) {
  return common::schemeAndHost(url).value_or("(unparsable address)");
}

}  // namespace

bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

common::Result<common::http::Response> postWebhook(std::string body, const std::string& url,
                                                   std::chrono::milliseconds timeout) {
  if (!common::isHttpAddress(url)) {
    return common::fail("creating POST request to '{}': the webhook address is not an http or https address",
                        shownAddress(url));
  }
  common::http::Request request{
      .method = "POST",
      .url = url,
      .headers = {{"Content-Type", "application/json; charset=utf-8"}},
      .body = std::move(body),
      .timeout = timeout,
  };
  // A post answered 5xx may have been delivered: only a 429 sends it again.
  common::http::Client client(common::http::limitsFor("Teams"));
  // An answer cut short is not a failure to send: what arrived counts as the body.
  auto exchange = client.exchange(request);
  if (!exchange) {
    // The HTTP layer never puts the path or query in its error text.
    return common::fail("POST '{}': {}", shownAddress(url), exchange.error());
  }
  common::http::Response* response = &exchange->response;
  if (!isSuccessStatus(response->status)) {
    common::log::error("Erreur pour la requete POST vers '{}' code de retour HTTP : {}{}\n",
                       shownAddress(url), response->status, common::http::refusedWaitNote(*response));
    // A refusal may echo the address: its path and query are taken out, with every other
    // secret of the run.
    common::Redactor address;
    address.addSecretAddress(url);
    common::log::write(common::log::Level::Error, common::redact(response->body, address));
  }
  return std::move(exchange->response);
}

}  // namespace notifs
