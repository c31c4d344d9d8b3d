// Which service request a method and address are: the request kind, the service that
// answers, and the values the address carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sandbox/request_kind.hpp"

namespace sandbox {

struct Route {
  RequestKind kind;
  Service service;
  std::int64_t id = 0;     // Atera customer or contact number
  std::string version;     // Salesforce API version, without "v"
  std::string objectType;  // upsert (single or collection): sobject type
  std::string field;       // upsert (single or collection): external identifier field
  std::string externalId;  // upsert: external identifier, percent-decoded
  std::string locator;     // query paging: "01gSANDBOX<n>-<offset>"
};

// `path` is the decoded path, `target` the raw request target (path and query as sent).
std::optional<Route> resolveRoute(std::string_view method, std::string_view path, std::string_view target);

}  // namespace sandbox
