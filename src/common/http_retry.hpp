// The HTTP layer's retry policies, each a value the request loop is given: which answers and
// faults are worth sending the request again for (RetryPolicy), how long to wait before each
// new try (Retry-After, else BackoffPolicy), how long all tries may take (TimeBudget), and how
// waits are made (Waits: the real clock, bounded by the run's deadline and ended by a stop, or
// a test's own).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace common::http {

// Why a request is sent again: a 429 (never applied by the service, so every request may go
// again), or a fault after which a request safe to repeat may (the service may or may not
// have applied it). ServerError and Failed (any other 5xx, any other fault) only under
// RetryOn::AnyFailureAtOnce.
enum class RetryReason {
  Throttled,
  BadGateway,
  Unavailable,
  GatewayTimeout,
  Refused,
  Broken,
  TimedOut,
  ServerError,
  Failed
};

// "429", "502", "503", "504", "connection_refused", "connection_broken", "timeout", "5xx",
// "failure": the metrics' label.
std::string_view reasonLabel(RetryReason reason);

// What a request's try ended with, as far as the retry policy looks at it.
enum class TransportFault { None, Refused, Broken, TimedOut, Other };

// Which outcomes a request goes again for, and when.
enum class RetryOn {
  // The services' rule: a 429 always; a 502, 503 or 504 and a refused or broken connection
  // or a time-out only for a request safe to repeat; after a wait (Retry-After, else the
  // backoff's).
  TransientFaults,
  // A monitor's rule: for a request safe to repeat, any 5xx and any failure to get a whole
  // answer; again at once, with no wait and no Retry-After read.
  AnyFailureAtOnce,
};

struct RetryPolicy {
  int retries = 0;  // sends after the first; 0: every answer is final
  RetryOn on = RetryOn::TransientFaults;
  // How long every try of a request may take together, waits included (see TimeBudget);
  // zero: no limit.
  std::chrono::milliseconds budget{0};

  // Why the try that ended so is worth another, or nothing. `status` is 0 when the try got
  // no whole answer.
  std::optional<RetryReason> reasonFor(long status, TransportFault fault, bool safeToRepeat) const;
};

// The time all tries of one request may take, waits included, counted from its first try on
// a clock handed in (as google-cloud-cpp's LimitedTimeRetryPolicy). No wait is made that
// would end when the budget is spent, so no new try starts without time left, and each try
// is given what is left as its time limit (or its own, when shorter).
class TimeBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // `budget` zero or less: no limit.
  TimeBudget(std::chrono::milliseconds budget, Clock::time_point start);

  // The time left at `now`, never less than 1 ms; zero when there is no limit.
  std::chrono::milliseconds left(Clock::time_point now) const;
  // Whether a wait of `wait` from `now` leaves time for a try after it: 1 ms at least.
  bool allows(std::chrono::milliseconds wait, Clock::time_point now) const;

 private:
  std::optional<Clock::time_point> end_;
};

// Exponential backoff with full jitter: before the n-th new try (from 1), a wait drawn
// evenly from zero to min(cap, initial x 2^(n-1)).
struct BackoffPolicy {
  std::chrono::milliseconds initial{1000};
  std::chrono::milliseconds cap{60'000};
  // A number drawn evenly from [0, 1); empty: a random one.
  std::function<double()> draw;

  std::chrono::milliseconds delay(int retry) const;
};

// The longest wait made before a new try. An answer whose Retry-After asks for more is final
// for its request: a run that waited out a day-long pause would hold its lock for that day.
inline constexpr std::chrono::milliseconds kLongestWait = std::chrono::minutes(15);

// The wait a Retry-After value asks for: delta-seconds ("120"), or an HTTP date, counted from
// `now` (a date already past is no wait). Nothing when the value is neither.
std::optional<std::chrono::milliseconds> retryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

// How a wait ended: waited out; ended early by a stop (cancelWaits); or not started, since
// it would have passed the run's deadline.
enum class WaitOutcome { Waited, Stopped, PastDeadline };

// The waits of one Client. The real ones sleep on the clock; a test gives its own.
class Waits {
 public:
  virtual ~Waits() = default;
  virtual WaitOutcome wait(std::chrono::milliseconds duration) = 0;
};

// The real clock's waits: bounded by setWaitDeadline, ended by cancelWaits. Shared by every
// Client that is given no Waits of its own.
Waits& clockWaits();

// From now on every wait ends at once and none starts: the run is stopping. Safe from any
// thread, which the stop watcher is.
void cancelWaits();

// No wait may end after `deadline` (the run's): one that would is not started and
// `whenRefused` is called instead (the run then stops as for its deadline). Set once by
// start-up, before the first request.
void setWaitDeadline(std::chrono::steady_clock::time_point deadline, std::function<void()> whenRefused);

}  // namespace common::http
