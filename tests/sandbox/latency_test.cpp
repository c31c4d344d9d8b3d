#include "sandbox/latency.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace sandbox {
namespace {

using std::chrono::microseconds;

// However early it wakes to make up for late sleeps, an answer never goes before its time.
TEST(SandboxLatency, NeverEndsBeforeTheDeadline) {
  static const microseconds latencies[] = {microseconds(50), microseconds(1000), microseconds(2500)};
  for (const microseconds latency : latencies) {
    Latency wait(latency);
    EXPECT_TRUE(wait.enabled());
    for (int request = 0; request < 40; ++request) {
      const auto arrived = Latency::Clock::now();
      wait.waitOut(arrived);
      EXPECT_GE(Latency::Clock::now() - arrived, latency) << latency.count() << " µs, request " << request;
    }
  }
}

TEST(SandboxLatency, NothingToWaitForReturnsAtOnce) {
  Latency none(microseconds(0));
  EXPECT_FALSE(none.enabled());
  none.waitOut(Latency::Clock::now());
  // A request whose latency has already passed (its work took longer) is answered as it is.
  Latency passed(microseconds(1000));
  passed.waitOut(Latency::Clock::now() - std::chrono::seconds(1));
}

}  // namespace
}  // namespace sandbox
