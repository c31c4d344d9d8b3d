// The Salesforce login the settings choose, for a run and for --check alike.
#pragma once

#include <memory>
#include <string>

#include "common/error.hpp"
#include "quartzline/login.hpp"
#include "settings.hpp"

namespace larkbridge {

std::shared_ptr<const quartzline::Login> loginFor(const SalesforceCredentials& credentials);

// Opens the run's Salesforce session with the chosen login (salesforce::OpenSession).
common::Status logInToSalesforce(const SalesforceCredentials& credentials);

// For a JWT bearer login Salesforce refused, what usually causes its answer and how to mend
// it; empty for any other failure.
std::string refusalHint(const SalesforceCredentials& credentials, const common::Error& refusal);

}  // namespace larkbridge
