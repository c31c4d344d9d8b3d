// Pacing of one service's requests to a known quota: at most `perMinute` requests in any
// minute as the service counts them, spaced evenly, so that a quota counted over a shorter
// window is not hit by a burst either. Requests reach the service a little earlier or later
// than they were sent, by the network's jitter and the sender's own delays: any perMinute + 1
// requests in a row are spread over a minute and kPacingMargin, so that no minute at the
// service can hold them all.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace common::http {

inline constexpr std::chrono::nanoseconds kPacingMargin = std::chrono::seconds(1);

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  // 0: no pacing (every reservation is immediate).
  explicit Pacer(std::int64_t perMinute);

  // Reserves the turn of `count` requests sent together from `now` on and gives how long the
  // caller must wait before sending them (zero when their turn has come). Thread-safe.
  std::chrono::nanoseconds reserve(Clock::time_point now, std::int64_t count = 1);
  // Whether there is a pace to keep.
  bool paced() const { return interval_.count() > 0; }

 private:
  std::mutex mutex_;
  std::chrono::nanoseconds interval_{0};  // between two requests sent one at a time
  Clock::time_point last_{};              // when the last requests went
  std::int64_t lastCount_ = 0;            // how many went then; 0 before the first
};

}  // namespace common::http
