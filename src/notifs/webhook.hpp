// Posting a JSON message to a Teams webhook: the request rules both message kinds share.
#pragma once

#include <chrono>
#include <string>

#include "common/http.hpp"

namespace notifs {

// Posts `body` to `url` as "application/json; charset=utf-8" with a fresh HTTP client and
// returns the answer. A status outside 200-299 logs two error lines: the address reduced to
// scheme and host with the status, then the answer's body. Fails when the request cannot be
// built or sent ("POST 'https://host': <cause>"), which the caller may take as fatal; no
// error or line shows the address's path or query. A `timeout` above zero bounds this request
// further than the HTTP layer's own limit (Request::timeout).
common::Result<common::http::Response> postWebhook(
    std::string body, const std::string& url,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

bool isSuccessStatus(long status);

}  // namespace notifs
