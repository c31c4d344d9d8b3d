// Pacing of one service's requests to a known quota: at most `perMinute` requests in any
// minute, spaced evenly (one every 60/perMinute seconds), so that a quota counted over a
// shorter window is not hit by a burst either.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace common::http {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  // 0: no pacing (every reservation is immediate).
  explicit Pacer(std::int64_t perMinute);

  // Reserves the next `count` sending slots from `now` on and gives how long the caller must
  // wait before sending them (zero when they are due). Thread-safe.
  std::chrono::nanoseconds reserve(Clock::time_point now, std::int64_t count = 1);

 private:
  std::mutex mutex_;
  std::chrono::nanoseconds interval_{0};
  Clock::time_point next_{};  // the earliest moment of the next free slot
};

}  // namespace common::http
