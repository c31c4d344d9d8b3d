// The kinds of service request the sandbox tells apart: the keys of its statistics and the
// "endpoint" of a fault rule.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace sandbox {

enum class RequestKind : std::size_t {
  AteraCustomersList,
  AteraCustomersCreate,
  AteraCustomersUpdate,
  AteraContactsList,
  AteraLinkRead,
  AteraContactsCreate,
  AteraContactsUpdate,
  AteraLinkWrite,
  AteraAgentsList,
  SalesforceLogin,
  SalesforceToken,
  SalesforceQuery,
  SalesforceQueryNext,
  SalesforceUpsert,
  TeamsPost,
  SalesforceDescribe,
  SalesforceCollectionsUpsert,
  AteraAgentsListAll,
  SalesforceCollectionsDelete,
};

inline constexpr std::size_t kRequestKindCount = 19;

// Which fake service answers, which decides the form of its error bodies.
enum class Service {
  Atera,
  SalesforceLogin,
  SalesforceToken,
  SalesforceRest,
  TeamsConnector,
  TeamsWorkflows
};

std::string_view kindName(RequestKind kind);  // "atera.customers.list", ...
std::optional<RequestKind> kindFromName(std::string_view name);
const std::array<RequestKind, kRequestKindCount>& allKinds();

}  // namespace sandbox
