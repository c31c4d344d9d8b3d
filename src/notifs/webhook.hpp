// Posting a JSON message to a Teams webhook: the request rules both message kinds share.
#pragma once

#include <string>

#include "common/http.hpp"

namespace notifs {

// Posts `body` to `url` as "application/json; charset=utf-8" with a fresh HTTP client and
// returns the answer. A status outside 200-299 logs two error lines: the address reduced to
// scheme and host with the status, then the answer's body. Ends the process with a fatal
// message when the request cannot be built or sent; no message shows the address's path or
// query.
common::http::Response postWebhook(std::string body, const std::string& url);

bool isSuccessStatus(long status);

}  // namespace notifs
