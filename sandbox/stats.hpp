// Request counters by kind, and the most upserts of each kind (single, collection) in flight
// at once, for /_sandbox/stats.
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
  void upsertStarted(std::size_t which);
  void upsertEnded(std::size_t which) { inFlight_[which].now.fetch_sub(1, std::memory_order_relaxed); }
  std::int64_t countOf(RequestKind kind) const {
    return counts_[static_cast<std::size_t>(kind)].load(std::memory_order_relaxed);
  }
  // Requests refused by the quota (429) and by the flaky share (503), and those a fault rule
  // answered, beside their kinds' counts.
  void countThrottled() { throttled_.fetch_add(1, std::memory_order_relaxed); }
  void countFlaky() { flaky_.fetch_add(1, std::memory_order_relaxed); }
  void countRuled() { ruled_.fetch_add(1, std::memory_order_relaxed); }  // answered by a fault rule
  std::string toJson() const;
  void reset();

 private:
  struct InFlight {
    std::atomic<std::int64_t> now{0};
    std::atomic<std::int64_t> most{0};
  };
  std::array<std::atomic<std::int64_t>, kRequestKindCount> counts_{};
  std::array<InFlight, 2> inFlight_{};  // sf.upsert, sf.collections.upsert
  std::atomic<std::int64_t> throttled_{0};
  std::atomic<std::int64_t> flaky_{0};
  std::atomic<std::int64_t> ruled_{0};
};

// Counts a request of an upsert kind as in flight for the lifetime of the guard; any other
// kind is not counted.
class InFlightUpsert {
 public:
  InFlightUpsert(Stats& stats, RequestKind kind);
  ~InFlightUpsert() {
    if (which_ < 2) stats_.upsertEnded(which_);
  }
  InFlightUpsert(const InFlightUpsert&) = delete;
  InFlightUpsert& operator=(const InFlightUpsert&) = delete;

 private:
  Stats& stats_;
  std::size_t which_;
};

}  // namespace sandbox
