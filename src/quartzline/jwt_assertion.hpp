// The JWT bearer flow's assertion and its default audience.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "quartzline/login.hpp"

namespace quartzline {

// The audience Salesforce expects for a login address: "https://test.salesforce.com" for
// test.salesforce.com and for a sandbox org's My Domain (*.sandbox.my.salesforce.com), else
// "https://login.salesforce.com". Host names in any case.
std::string jwtAudience(std::string_view loginURL);

// header.claims.signature, each base64url: the header {"alg":"RS256"}, the claims
// {"iss","sub","aud","exp"} with exp `expiresAt` (seconds since 1970), signed with the key.
common::Result<std::string> jwtAssertion(const JwtBearer& claims, std::int64_t expiresAt);

}  // namespace quartzline
