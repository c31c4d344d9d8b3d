// The retry policies. Retry-After's dates are read by curl, which knows every form HTTP
// allows.
#include "common/http_retry.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>

#include "common/ascii.hpp"

namespace common::http {

std::string_view reasonLabel(RetryReason reason) {
  switch (reason) {
    case RetryReason::Throttled:
      return "429";
    case RetryReason::BadGateway:
      return "502";
    case RetryReason::Unavailable:
      return "503";
    case RetryReason::GatewayTimeout:
      return "504";
    case RetryReason::Refused:
      return "connection_refused";
    case RetryReason::Broken:
      return "connection_broken";
    case RetryReason::TimedOut:
      return "timeout";
    case RetryReason::ServerError:
      return "5xx";
    case RetryReason::Failed:
      return "failure";
  }
  return "";
}

std::optional<RetryReason> RetryPolicy::reasonFor(long status, TransportFault fault,
                                                  bool safeToRepeat) const {
  const bool anyFailure = on == RetryOn::AnyFailureAtOnce;
  if (!anyFailure && fault == TransportFault::None && status == 429) return RetryReason::Throttled;
  if (!safeToRepeat) return std::nullopt;
  switch (fault) {
    case TransportFault::Refused:
      return RetryReason::Refused;
    case TransportFault::Broken:
      return RetryReason::Broken;
    case TransportFault::TimedOut:
      return RetryReason::TimedOut;
    case TransportFault::Other:
      if (anyFailure) return RetryReason::Failed;
      return std::nullopt;
    case TransportFault::None:
      break;
  }
  if (status == 502) return RetryReason::BadGateway;
  if (status == 503) return RetryReason::Unavailable;
  if (status == 504) return RetryReason::GatewayTimeout;
  if (anyFailure && status == 0) return RetryReason::Failed;
  if (anyFailure && status >= 500) return RetryReason::ServerError;
  return std::nullopt;
}

TimeBudget::TimeBudget(std::chrono::milliseconds budget, Clock::time_point start) {
  if (budget.count() > 0) end_ = start + budget;
}

std::chrono::milliseconds TimeBudget::left(Clock::time_point now) const {
  if (!end_) return std::chrono::milliseconds(0);
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(*end_ - now),
                  std::chrono::milliseconds(1));
}

bool TimeBudget::allows(std::chrono::milliseconds wait, Clock::time_point now) const {
  // A whole millisecond at least, as a try's time limit is counted.
  return !end_ || std::chrono::duration_cast<std::chrono::milliseconds>(*end_ - (now + wait)).count() > 0;
}

namespace {

double randomDraw() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

}  // namespace

std::chrono::milliseconds BackoffPolicy::delay(int retry) const {
  std::chrono::milliseconds ceiling = initial;
  for (int n = 1; n < retry && ceiling < cap; ++n) ceiling *= 2;
  ceiling = std::min(ceiling, cap);
  const double drawn = std::clamp(draw ? draw() : randomDraw(), 0.0, 1.0);
  return std::chrono::milliseconds(static_cast<std::int64_t>(drawn * static_cast<double>(ceiling.count())));
}

std::optional<std::chrono::milliseconds> retryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now) {
  value = trimmed(value);
  if (value.empty()) return std::nullopt;
  if (allDigits(value)) {
    // Beyond a day is no pause worth keeping a run for; such a value (one past what an int64
    // holds too) reads as a day.
    constexpr std::int64_t kDay = 86'400;
    return std::chrono::seconds(std::min(parseDigits(value).value_or(kDay), kDay));
  }
  const std::string text(value);
  const time_t when = curl_getdate(text.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  const auto left = std::chrono::system_clock::from_time_t(when) - now;
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(0));
}

namespace {

class ClockWaits final : public Waits {
 public:
  WaitOutcome wait(std::chrono::milliseconds duration) override {
    std::unique_lock lock(mutex_);
    if (stopped_) return WaitOutcome::Stopped;
    const auto until = std::chrono::steady_clock::now() + duration;
    if (deadline_ && until > *deadline_) {
      const auto refused = whenRefused_;
      lock.unlock();
      if (refused) refused();
      return WaitOutcome::PastDeadline;
    }
    if (changed_.wait_until(lock, until, [this] { return stopped_; })) return WaitOutcome::Stopped;
    return WaitOutcome::Waited;
  }

  void cancel() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

  void setDeadline(std::chrono::steady_clock::time_point deadline, std::function<void()> whenRefused) {
    std::lock_guard lock(mutex_);
    deadline_ = deadline;
    whenRefused_ = std::move(whenRefused);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::function<void()> whenRefused_;
};

ClockWaits& theClockWaits() {
  static ClockWaits waits;
  return waits;
}

}  // namespace

Waits& clockWaits() { return theClockWaits(); }

void cancelWaits() { theClockWaits().cancel(); }

void setWaitDeadline(std::chrono::steady_clock::time_point deadline, std::function<void()> whenRefused) {
  theClockWaits().setDeadline(deadline, std::move(whenRefused));
}

}  // namespace common::http
