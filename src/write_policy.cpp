#include "write_policy.hpp"

#include <utility>

#include "economy_writes.hpp"
#include "full_writes.hpp"
#include "planned_writes.hpp"

namespace larkbridge {

std::unique_ptr<WritePolicy> makeWritePolicy(SyncMode mode, plan::Plan* plan, Ledger& ledger,
                                             std::function<bool()> keepGoing) {
  const bool economy = mode == SyncMode::Economy;
  if (plan != nullptr) return std::make_unique<PlannedWrites>(*plan, economy, ledger, std::move(keepGoing));
  if (economy) return std::make_unique<EconomyWrites>(ledger, std::move(keepGoing));
  return std::make_unique<FullWrites>(ledger, std::move(keepGoing));
}

}  // namespace larkbridge
