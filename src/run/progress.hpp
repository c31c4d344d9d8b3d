// How far a run has got, for the person who started it by hand: one status line on the
// terminal, redrawn at most four times a second and erased at the end. Never drawn anywhere
// but a terminal, so cron, the journal and a log file never see it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "notifs/report.hpp"
#include "plan/tally.hpp"

namespace larkbridge {

// "customers 12/200 · 340 requests · 1m5s · about 4m10s left": the pass of the record just
// done, the records of its kind done of the total known so far, the requests sent, the time
// since the start and, once the pass's total is known, an estimate of what is left of it.
std::string progressText(plan::Kind pass, const notifs::Report& report, std::int64_t requests,
                         std::chrono::nanoseconds elapsed, std::chrono::nanoseconds inPass,
                         std::int64_t doneAtPassStart);

class Progress {
 public:
  // `shown`: whether the line is drawn at all (standard error a terminal, info lines shown,
  // the text log, no NO_PROGRESS=1).
  explicit Progress(bool shown) : shown_(shown) {}
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // After each record counted.
  void record(plan::Kind kind, const notifs::Report& report);
  // Erases the line, for good.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  bool shown_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastDrawn_{};
  bool drawn_ = false;
  plan::Kind pass_ = plan::Kind::Customer;
  Clock::time_point passStart_ = start_;
  std::int64_t doneAtPassStart_ = 0;
};

// Whether a run started now would show its progress: standard error is a terminal, the log
// is text and shows info lines, and NO_PROGRESS is not "1".
bool progressWanted(bool noProgress);

}  // namespace larkbridge
