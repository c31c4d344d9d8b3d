// A sleep ends tens of microseconds after its deadline on a virtual machine, even with the
// timer slack at 1 µs: a benchmark that compares its wall time with latency x requests would
// count that against the program under test. So a request sleeps until shortly before its
// deadline, by the overshoot seen so far, and yields the processor until the deadline.
#include "sandbox/latency.hpp"

#include <sys/prctl.h>

#include <algorithm>
#include <thread>

namespace sandbox {
namespace {

// The default 50 µs timer slack would add itself to every sleep.
void tightenTimerSlack() {
  thread_local bool done = false;
  if (done) return;
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  done = true;
}

// A stall of the whole machine is no overshoot to expect from every later sleep.
constexpr std::int64_t kLargestOvershootNanos = 500'000;

}  // namespace

void Latency::waitOut(Clock::time_point arrived) {
  if (!enabled()) return;
  const Clock::time_point deadline = arrived + latency_;
  const Clock::time_point wakeAt =
      deadline - std::chrono::nanoseconds(overshootNanos_.load(std::memory_order_relaxed));
  if (wakeAt > Clock::now()) {
    tightenTimerSlack();
    std::this_thread::sleep_until(wakeAt);
    const std::int64_t overshoot = std::min<std::int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wakeAt).count(),
        kLargestOvershootNanos);
    // Concurrent requests may overwrite each other's update; it only steers an estimate.
    const std::int64_t average = overshootNanos_.load(std::memory_order_relaxed);
    overshootNanos_.store(average + (overshoot - average) / 8, std::memory_order_relaxed);
  }
  while (Clock::now() < deadline) std::this_thread::yield();
}

}  // namespace sandbox
