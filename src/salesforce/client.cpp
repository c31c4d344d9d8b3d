#include "salesforce/client.hpp"

#include <fmt/format.h>

#include <atomic>
#include <string>

#include "common/log.hpp"
#include "salesforce/settings.hpp"

namespace salesforce {

// The login is the only change the session ever sees; everyone else gets it read-only.
common::Status OpenSession(std::string_view clientID, std::shared_ptr<const quartzline::Login> login) {
  auto session = quartzline::NewClient(LoginURL, std::string(clientID), "51.0");
  quartzline::Client& loggingIn = *session;
  client = std::move(session);
  if (auto loggedIn = loggingIn.LogIn(std::move(login)); !loggedIn) {
    // Rewrapped, so that the cause's Salesforce error still tells what was refused.
    return common::fail(
        loggedIn.error().rewrapped(fmt::format("connexion impossible à salesforce :\n{}", loggedIn.error())));
  }
  common::log::info("Connexion à salesforce terminée avec succès.");
  return {};
}

common::Status InitClient(std::string_view user, std::string_view password, std::string_view clientID,
                          std::string_view securityToken) {
  return OpenSession(clientID, quartzline::passwordLogin(std::string(user), std::string(password),
                                                         std::string(securityToken)));
}

std::optional<quartzline::APIUsage> LastAPIUsage() {
  if (!client) return std::nullopt;
  return client->apiUsage();
}

bool AllowanceSpent() { return client && client->allowanceSpent(); }

namespace {
std::atomic<std::int64_t> refusedAssets{0};
}  // namespace

std::int64_t AssetsRefused() { return refusedAssets.load(); }
void countRefusedAsset() { refusedAssets.fetch_add(1); }

common::Status InitClientCredentials(std::string_view clientID, std::string_view clientSecret) {
  return OpenSession(clientID,
                     quartzline::clientCredentialsLogin(std::string(clientID), std::string(clientSecret)));
}

}  // namespace salesforce
