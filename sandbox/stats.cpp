#include "sandbox/stats.hpp"

#include <nlohmann/json.hpp>

namespace sandbox {

void Stats::upsertStarted(std::size_t which) {
  InFlight& flight = inFlight_[which];
  const std::int64_t now = flight.now.fetch_add(1, std::memory_order_relaxed) + 1;
  std::int64_t seen = flight.most.load(std::memory_order_relaxed);
  while (now > seen && !flight.most.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

InFlightUpsert::InFlightUpsert(Stats& stats, RequestKind kind)
    : stats_(stats),
      which_(kind == RequestKind::SalesforceUpsert              ? 0
             : kind == RequestKind::SalesforceCollectionsUpsert ? 1
                                                                : 2) {
  if (which_ < 2) stats_.upsertStarted(which_);
}

std::string Stats::toJson() const {
  nlohmann::ordered_json requests = nlohmann::ordered_json::object();
  std::int64_t total = 0;
  for (RequestKind kind : allKinds()) {
    const std::int64_t n = countOf(kind);
    requests[std::string(kindName(kind))] = n;
    total += n;
  }
  nlohmann::ordered_json out;
  out["requests"] = std::move(requests);
  out["total"] = total;
  out["maxInFlight"] = {{"sf.upsert", inFlight_[0].most.load(std::memory_order_relaxed)},
                        {"sf.collections.upsert", inFlight_[1].most.load(std::memory_order_relaxed)}};
  out["refused"] = {{"quota", throttled_.load(std::memory_order_relaxed)},
                    {"flaky", flaky_.load(std::memory_order_relaxed)},
                    {"rules", ruled_.load(std::memory_order_relaxed)}};
  return out.dump();
}

void Stats::reset() {
  for (auto& c : counts_) c.store(0, std::memory_order_relaxed);
  throttled_.store(0, std::memory_order_relaxed);
  flaky_.store(0, std::memory_order_relaxed);
  ruled_.store(0, std::memory_order_relaxed);
  for (InFlight& flight : inFlight_)
    flight.most.store(flight.now.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace sandbox
