// Request counters by kind, and the most upserts in flight at once, for /_sandbox/stats.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "sandbox/request_kind.hpp"

namespace sandbox {

class Stats {
 public:
  void count(RequestKind kind) {
    counts_[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
  }
  void upsertStarted();
  void upsertEnded() { upsertsInFlight_.fetch_sub(1, std::memory_order_relaxed); }
  std::int64_t countOf(RequestKind kind) const {
    return counts_[static_cast<std::size_t>(kind)].load(std::memory_order_relaxed);
  }
  std::string toJson() const;
  void reset();

 private:
  std::array<std::atomic<std::int64_t>, kRequestKindCount> counts_{};
  std::atomic<std::int64_t> upsertsInFlight_{0};
  std::atomic<std::int64_t> upsertsMaxInFlight_{0};
};

// Counts one upsert as in flight for the lifetime of the guard.
class InFlightUpsert {
 public:
  explicit InFlightUpsert(Stats* stats) : stats_(stats) {
    if (stats_ != nullptr) stats_->upsertStarted();
  }
  ~InFlightUpsert() {
    if (stats_ != nullptr) stats_->upsertEnded();
  }
  InFlightUpsert(const InFlightUpsert&) = delete;
  InFlightUpsert& operator=(const InFlightUpsert&) = delete;

 private:
  Stats* stats_;
};

}  // namespace sandbox
