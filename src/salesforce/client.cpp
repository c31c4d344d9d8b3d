#include "salesforce/client.hpp"

#include <atomic>
#include <string>

#include "common/log.hpp"
#include "salesforce/settings.hpp"

namespace salesforce {

namespace {

// The login is the only change the session ever sees; everyone else gets it read-only.
template <class LogIn>
common::Status openSession(std::string_view clientID, LogIn logIn) {
  auto session = quartzline::NewClient(LoginURL, std::string(clientID), "51.0");
  quartzline::Client& loggingIn = *session;
  client = std::move(session);
  if (auto loggedIn = logIn(loggingIn); !loggedIn) {
    return common::fail("connexion impossible à salesforce :\n{}", loggedIn.error());
  }
  common::log::info("Connexion à salesforce terminée avec succès.");
  return {};
}

}  // namespace

common::Status InitClient(std::string_view user, std::string_view password, std::string_view clientID,
                          std::string_view securityToken) {
  return openSession(clientID, [&](quartzline::Client& session) {
    return session.LoginPassword(user, password, securityToken);
  });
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
  return openSession(clientID, [&](quartzline::Client& session) {
    return session.LoginClientCredentials(clientID, clientSecret);
  });
}

}  // namespace salesforce
