// What a run over a data set must do, counted from the data set itself (the sandbox's state
// before the run): the requests of each kind, the asset batches, and the run report's
// counters when everything syncs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "sandbox/request_kind.hpp"

namespace bench {

// The sandbox's request kinds, in the order of its statistics: its own names, so that a
// kind added to the sandbox is counted here too.
inline constexpr std::size_t kRequestKindCount = sandbox::kRequestKindCount;
inline std::string_view requestKindName(std::size_t index) {
  return sandbox::kindName(sandbox::allKinds()[index]);
}

using RequestCounts = std::array<std::int64_t, kRequestKindCount>;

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
