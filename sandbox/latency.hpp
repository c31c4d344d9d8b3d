// The latency injected into every service request: a request is answered once the latency
// has passed since it arrived, and not before.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace sandbox {

class Latency {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Latency(std::chrono::microseconds latency) : latency_(latency) {}

  bool enabled() const { return latency_.count() > 0; }
  // Returns once the latency has passed since `arrived`; at once when it already has.
  void waitOut(Clock::time_point arrived);

 private:
  const std::chrono::nanoseconds latency_;
  // How late a sleep has been ending, as a running average over the requests.
  std::atomic<std::int64_t> overshootNanos_{0};
};

}  // namespace sandbox
