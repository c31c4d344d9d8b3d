// The run's one Salesforce session, opened at start-up and shared by every reader and by the
// asset upsert's batches of the namespace.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "quartzline/force.hpp"
#include "quartzline/login.hpp"

namespace salesforce {

// The session. InitClient sets it once, during start-up, before any request of the run and
// before any thread but the signal watcher (which never touches it) exists; afterwards it is
// only read (hence const), also while a batch of upserts is in flight. It renews itself once
// when Salesforce answers that it expired (see quartzline::Client).
inline std::unique_ptr<const quartzline::Client> client;

// Creates the session on LoginURL with API version "51.0", stores it in `client` and logs
// in with `login`. Fails with "connexion impossible à salesforce :\n" and the cause's text,
// the cause's payload (a SalesforceError for a refused login) kept.
common::Status OpenSession(std::string_view clientID, std::shared_ptr<const quartzline::Login> login);

// OpenSession with the SOAP password login.
common::Status InitClient(std::string_view user, std::string_view password, std::string_view clientID,
                          std::string_view securityToken);

// The last API usage Salesforce reported on the session's answers ("Sforce-Limit-Info");
// nothing without a session or when no answer carried it.
std::optional<quartzline::APIUsage> LastAPIUsage();

// Whether Salesforce answered the session with REQUEST_LIMIT_EXCEEDED: the org's daily API
// allowance is spent, and no call of the session goes out any more.
bool AllowanceSpent();

// The assets left unwritten since the allowance was spent (refused, or never sent). Their
// failures are counted without a line each: the run says it once.
std::int64_t AssetsRefused();
void countRefusedAsset();

// OpenSession with the OAuth 2.0 client-credentials login, LoginURL being the org's My
// Domain address.
common::Status InitClientCredentials(std::string_view clientID, std::string_view clientSecret);

}  // namespace salesforce
