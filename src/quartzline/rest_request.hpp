// One REST request of a Salesforce session before the session authenticates it.
#pragma once

#include <optional>
#include <string>

namespace quartzline {

struct RESTRequest {
  std::string method;               // "GET", "PATCH", ...
  std::string url;                  // the whole address, as makeURL gives it
  std::optional<std::string> body;  // JSON; absent: no body
};

}  // namespace quartzline
