// The OAuth 2.0 token endpoint, shared by the client-credentials and JWT bearer logins: a
// form post and its JSON answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/http.hpp"
#include "quartzline/login.hpp"

namespace quartzline {

// Posts `form` (already form-encoded) to `url`, the login address's "/services/oauth2/token".
// A 200 answer with "access_token" and "instance_url" gives the session. A failure status
// writes the two diagnostic lines and gives "oauth token request failed: 400 invalid_grant:
// audience is invalid" (the status, then Salesforce's error and error_description, or the
// body when the answer is no OAuth error) with a SalesforceError payload (ErrorCode the
// error, ErrorMessage the description). Whatever of an answer is shown has `hidden` (the
// form's secrets, as given), every "access_token" value and every secret of the run taken
// out.
common::Result<Session> tokenExchange(const common::http::Client& http, const std::string& url,
                                      std::string form, const std::vector<std::string_view>& hidden);

}  // namespace quartzline
