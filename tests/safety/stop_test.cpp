// The line that closes an interrupted run, byte for byte, for each way a run is stopped.
#include "safety/stop.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace std::chrono_literals;

// Fractions stop at milliseconds and lose trailing zeros: 5250400us is 5.2504s and prints as
// 5.25s. A signal without a name in the table of the code under test is given by its number.
TEST(InterruptionLine, NamesTheSignalAndTheTimeSinceStart) {
  static const struct {
    int signal;
    std::chrono::nanoseconds elapsed;
    const char* line;
  } cases[] = {
      {SIGTERM, 2min + 5250400us, "Interrupted by SIGTERM after 2m5.25s"},
      {SIGINT, 850ms, "Interrupted by SIGINT after 850ms"},
      {SIGHUP, 1h + 7s, "Interrupted by SIGHUP after 1h0m7s"},
      {SIGUSR1, 1s, "Interrupted by signal 10 after 1s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(larkbridge::interruptionLine(larkbridge::Interruption{c.signal}, c.elapsed), c.line);
  }
}

TEST(InterruptionLine, RunTimeoutNamesTheLimit) {
  // Must come before the line is built: signal 0 stands for the timeout, and the 90s limit is
  // known only from this call, not from the arguments below.
  larkbridge::setRunDeadline(std::chrono::steady_clock::now() + 1h, 90s);
  EXPECT_EQ(larkbridge::interruptionLine(larkbridge::Interruption{0}, 90s + 412ms),
            "Run timeout of 1m30s reached after 1m30.412s");
}

}  // namespace
