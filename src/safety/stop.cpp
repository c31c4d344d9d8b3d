// The watching thread waits on a signalfd for the three signals, on an eventfd for news from
// the run frame, and on its clock for the run's deadline and the grace period. It never
// touches the run's data: it only sets the stop request, aborts requests in flight, or, during
// start-up, ends the process.
#include "safety/stop.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/duration.hpp"
#include "common/http.hpp"
#include "common/http_retry.hpp"
#include "common/log.hpp"

namespace larkbridge {
namespace {

using Clock = std::chrono::steady_clock;

enum class Phase { StartUp, Passes, Report };

class Watcher {
 public:
  Watcher() : began_(Clock::now()) {
    sigemptyset(&signals_);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals_, s);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    signalFd_ = signalfd(-1, &signals_, SFD_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signalFd_ < 0 || wakeFd_ < 0) {
      // Without a watcher the signals keep their default effect: the process ends at once.
      pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
      return;
    }
    // Detached: it lives as long as the process, and exit() must not wait for it.
    std::thread([this] { loop(); }).detach();
  }

  void setDeadline(Clock::time_point deadline) {
    {
      std::lock_guard lock(mutex_);
      deadline_ = deadline;
    }
    wake();
  }

  void setStartUpEnd(StartUpEnd onEnd) {
    std::lock_guard lock(mutex_);
    startUpEnd_ = std::move(onEnd);
  }

  void setEverySecond(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      everySecond_ = std::move(task);
      nextTick_ = Clock::now() + std::chrono::seconds(1);
    }
    wake();
  }

  void setPhase(Phase phase) {
    {
      std::lock_guard lock(mutex_);
      phase_ = phase;
    }
    wake();
  }

  // A signal already sent but not yet taken by this thread is taken by the caller instead,
  // and counts at once: a run that checks between records never misses one that arrived
  // while the watching thread was waiting for the processor.
  void takePending() {
    if (signalFd_ < 0) return;
    const timespec now{0, 0};
    siginfo_t info{};
    const int signal = sigtimedwait(&signals_, &info, &now);
    if (signal > 0) onSignal(signal);
  }

  std::optional<Interruption> requested() const {
    const int value = interruption_.load(std::memory_order_acquire);
    if (value < 0) return std::nullopt;
    return Interruption{value};
  }

  // A wait of the HTTP layer that would pass the deadline reaches it now.
  void deadlineAhead() {
    Phase phase;
    {
      std::lock_guard lock(mutex_);
      phase = phase_;
    }
    // The closing line says that the deadline was still ahead, when that is why the run stops.
    if (!requested()) stoppedAheadOfDeadline_.store(true, std::memory_order_release);
    reachDeadline(phase);
  }

  bool stoppedAheadOfDeadline() const { return stoppedAheadOfDeadline_.load(std::memory_order_acquire); }

 private:
  void wake() const {
    if (wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
  }

  // Start-up has written nothing, so it ends here and now, with the line that says why (and
  // once the settings are read, the summary files).
  [[noreturn]] void endStartUp(const Interruption& interruption) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - began_);
    const std::string line = interruptionLine(interruption, elapsed);
    if (interruption.runTimeout()) {
      if (common::log::enabled(common::log::Level::Fatal))
        common::log::write(common::log::Level::Fatal, line);
    } else if (common::log::enabled(common::log::Level::Error)) {
      common::log::write(common::log::Level::Error, line);
    }
    StartUpEnd onEnd;
    {
      std::lock_guard lock(mutex_);
      onEnd = startUpEnd_;
    }
    if (onEnd) {
      try {
        onEnd(interruption);
      } catch (...) {  // the process ends with its status whatever the summary did
      }
    }
    std::fflush(nullptr);
    std::_Exit(interruption.runTimeout() ? 1 : 128 + interruption.signal);
  }

  void request(Interruption interruption) {
    int none = -1;
    if (interruption_.compare_exchange_strong(none, interruption.signal, std::memory_order_acq_rel)) {
      std::lock_guard lock(mutex_);
      grace_ = Clock::now() + kStopGrace;
    }
  }

  void onSignal(int signal) {
    Phase phase;
    {
      std::lock_guard lock(mutex_);
      phase = phase_;
    }
    if (phase == Phase::StartUp) endStartUp(Interruption{signal});
    if (!requested()) {
      // The request first: a wait ended by the cancel is followed by the run frame's check,
      // which must find the stop, not a run that merely failed a request.
      request(Interruption{signal});
      common::http::cancelWaits();  // a request waiting to go again fails now
      return;
    }
    // A second signal: whatever is in flight is given up.
    {
      std::lock_guard lock(mutex_);
      grace_ = Clock::now() + kStopGrace;
    }
    common::http::abortInFlight();
  }

  void onClock() {
    const auto now = Clock::now();
    Phase phase;
    bool deadlineReached = false;
    bool graceOver = false;
    {
      std::lock_guard lock(mutex_);
      phase = phase_;
      if (deadline_ && now >= *deadline_) {
        deadline_.reset();
        deadlineReached = true;
      }
      // Every grace period ends in an abort: a record whose next request hangs again cannot
      // keep a stopped run from its report, nor a report that hangs from the run's end.
      if (grace_ && now >= *grace_) {
        grace_ = now + kStopGrace;
        graceOver = true;
      }
    }
    if (deadlineReached) reachDeadline(phase);
    if (graceOver) common::http::abortInFlight();
  }

  void tick() {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (!everySecond_ || Clock::now() < nextTick_) return;
      nextTick_ = Clock::now() + std::chrono::seconds(1);
      task = everySecond_;
    }
    task();
  }

  void reachDeadline(Phase phase) {
    if (phase == Phase::StartUp) endStartUp(Interruption{0});
    request(Interruption{0});
    // The report is the run's last request: past the deadline it is given up at once.
    if (phase == Phase::Report) common::http::abortInFlight();
  }

  // How long poll may sleep: until the nearer of the deadline and the end of the grace period.
  int pollMillis() {
    std::lock_guard lock(mutex_);
    std::optional<Clock::time_point> next = deadline_;
    if (grace_ && (!next || *grace_ < *next)) next = grace_;
    if (everySecond_ && (!next || nextTick_ < *next)) next = nextTick_;
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
  }

  void loop() {
    for (;;) {
      pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, pollMillis());
      if (ready < 0) continue;  // EINTR
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof count);
      }
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          onSignal(static_cast<int>(info.ssi_signo));
        }
      }
      onClock();
      tick();
    }
  }

  sigset_t signals_{};
  int signalFd_ = -1;
  int wakeFd_ = -1;
  const Clock::time_point began_;
  std::atomic<int> interruption_{-1};
  mutable std::mutex mutex_;
  Phase phase_ = Phase::StartUp;
  std::optional<Clock::time_point> deadline_;
  std::atomic<bool> stoppedAheadOfDeadline_{false};
  std::optional<Clock::time_point> grace_;
  StartUpEnd startUpEnd_;
  std::function<void()> everySecond_;
  Clock::time_point nextTick_;
};

// Made once and never destroyed: its thread outlives main's return.
Watcher* watcher = nullptr;
std::chrono::milliseconds runLimit{0};

}  // namespace

std::string signalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

void watchStopSignals() {
  if (watcher == nullptr) watcher = new Watcher();
}

void setRunDeadline(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds limit) {
  runLimit = limit;
  if (watcher != nullptr) watcher->setDeadline(deadline);
  // A wait before a request goes again that would end past the deadline is not started.
  common::http::setWaitDeadline(deadline, [] {
    if (watcher != nullptr) watcher->deadlineAhead();
  });
}

void setStartUpEnd(StartUpEnd onEnd) {
  if (watcher != nullptr) watcher->setStartUpEnd(std::move(onEnd));
}

void everySecond(std::function<void()> task) {
  if (watcher != nullptr) watcher->setEverySecond(std::move(task));
}

void beginRun() {
  if (watcher != nullptr) watcher->setPhase(Phase::Passes);
}

std::optional<Interruption> stopRequested() {
  if (watcher == nullptr) return std::nullopt;
  if (auto requested = watcher->requested()) return requested;
  watcher->takePending();
  return watcher->requested();
}

void passesEnded() {
  if (watcher != nullptr) watcher->setPhase(Phase::Report);
}

std::string interruptionLine(const Interruption& interruption, std::chrono::nanoseconds elapsed) {
  const std::string after =
      common::formatDuration(common::roundDuration(elapsed, std::chrono::milliseconds(1)));
  if (interruption.runTimeout() && watcher != nullptr && watcher->stoppedAheadOfDeadline()) {
    return fmt::format(
        "Run timeout of {} would be reached during a wait a service asked for: stopped after {}",
        common::formatDuration(runLimit), after);
  }
  if (interruption.runTimeout()) {
    return fmt::format("Run timeout of {} reached after {}", common::formatDuration(runLimit), after);
  }
  return fmt::format("Interrupted by {} after {}", signalName(interruption.signal), after);
}

}  // namespace larkbridge
