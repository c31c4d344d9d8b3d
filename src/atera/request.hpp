// The one request routine of the Atera client: every Atera call goes through `request`.
//
// The URL is BaseURL followed by the relative path; every request carries JSON in "Accept"
// and "Content-Type" and the API key in "Authorization: Bearer" or "X-API-KEY" (see
// AuthScheme). A status of 400 or more is a failure; every other status is success. Error
// texts name the relative path, never the key: a 401 says that Atera refused the key.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace atera {

// An answer's body, and the error when the request failed. The body may be present beside
// an error: for a status of 400 or more it is the whole answer body.
struct Answer {
  std::string data;
  std::optional<common::Error> err;
};

// Whether a request may go again after a fault that leaves unknown whether Atera applied it
// (a 502, 503 or 504, a lost connection, a time-out): a read, an update or a link write may;
// a creation may not, since it could create twice (the next run's link read and adoption by
// e-mail find a creation whose answer was lost). A 429 is never applied: after one, any
// request goes again.
enum class Repeat { Safe, Never };

// Sends one request. `path` is relative to BaseURL (with its query) and never begins with
// a slash; `body` is the JSON request body, absent for GET. Requests are paced to RateLimit.
Answer request(std::string_view method, std::string_view path, std::optional<std::string> body = std::nullopt,
               Repeat repeat = Repeat::Safe);

// GETs the paths together (the HTTP layer's requests in flight at once, each paced, tried
// again and stopped as one request sent alone is) and gives each answer, in the order of
// `paths`. One path is sent as request sends it.
std::vector<Answer> readAll(std::span<const std::string> paths);

}  // namespace atera
