#include "salesforce/client.hpp"

#include <string>

#include "common/log.hpp"
#include "salesforce/settings.hpp"

namespace salesforce {

common::Status InitClient(std::string_view user, std::string_view password, std::string_view clientID,
                          std::string_view securityToken) {
  auto session = quartzline::NewClient(LoginURL, std::string(clientID), "51.0");
  // The login is the only change the session ever sees; everyone else gets it read-only.
  quartzline::Client& loggingIn = *session;
  client = std::move(session);
  if (auto loggedIn = loggingIn.LoginPassword(user, password, securityToken); !loggedIn) {
    return common::fail("connexion impossible à salesforce :\n{}", loggedIn.error());
  }
  common::log::info("Connexion à salesforce terminée avec succès.");
  return {};
}

}  // namespace salesforce
