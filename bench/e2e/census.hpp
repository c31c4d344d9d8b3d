// What a run over a data set must do, counted from the data set itself (the sandbox's state
// before the run): the requests of each kind, the asset batches, and the run report's
// counters when everything syncs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

// The sandbox's request kinds, in the order of its statistics.
inline constexpr std::array<std::string_view, 16> kRequestKinds{"atera.customers.list",
                                                                "atera.customers.create",
                                                                "atera.customers.update",
                                                                "atera.contacts.list",
                                                                "atera.link.read",
                                                                "atera.contacts.create",
                                                                "atera.contacts.update",
                                                                "atera.link.write",
                                                                "atera.agents.list",
                                                                "sf.login",
                                                                "sf.token",
                                                                "sf.query",
                                                                "sf.query.next",
                                                                "sf.upsert",
                                                                "teams.post",
                                                                "sf.describe"};

using RequestCounts = std::array<std::int64_t, kRequestKinds.size()>;

std::int64_t& countOf(RequestCounts& counts, std::string_view kind);
std::int64_t countOf(const RequestCounts& counts, std::string_view kind);
std::int64_t total(const RequestCounts& counts);

// The nine counters of the run report, in the report's order.
struct ReportCounters {
  std::int64_t assetsTotal = 0, assetsSuccess = 0, assetsErrors = 0;
  std::int64_t customersTotal = 0, customersSuccess = 0, customersErrors = 0;
  std::int64_t contactsTotal = 0, contactsSuccess = 0, contactsErrors = 0;
  bool operator==(const ReportCounters&) const = default;
};

struct Census {
  RequestCounts requests{};
  // A customer's agents go in batches of five consecutive ones, in the order Atera lists
  // them, each batch after the one before; a stale agent takes its place in a batch but
  // sends nothing. So the rounds of upserts are the batches holding at least one fresh
  // agent, summed over the customers of the asset pass.
  std::int64_t assetBatches = 0;
  ReportCounters counters;
  std::int64_t freshAgents = 0, staleAgents = 0;
};

// Reads the state JSON (GET /_sandbox/state before the run) without holding it as a tree.
// Throws std::runtime_error when it is not the state's form.
Census takeCensus(std::string_view stateJson);

}  // namespace bench
