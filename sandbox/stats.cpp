#include "sandbox/stats.hpp"

#include <nlohmann/json.hpp>

namespace sandbox {

void Stats::upsertStarted() {
  const std::int64_t now = upsertsInFlight_.fetch_add(1, std::memory_order_relaxed) + 1;
  std::int64_t seen = upsertsMaxInFlight_.load(std::memory_order_relaxed);
  while (now > seen && !upsertsMaxInFlight_.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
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
  out["maxInFlight"] = {{"sf.upsert", upsertsMaxInFlight_.load(std::memory_order_relaxed)}};
  return out.dump();
}

void Stats::reset() {
  for (auto& c : counts_) c.store(0, std::memory_order_relaxed);
  upsertsMaxInFlight_.store(upsertsInFlight_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace sandbox
