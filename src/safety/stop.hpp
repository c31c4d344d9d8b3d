// Stopping a run cleanly: SIGTERM, SIGINT and SIGHUP, and the run's own time limit.
//
// The signals are taken from the process by a watching thread (they are blocked everywhere
// else), so that a signal never lands in the middle of a record. During start-up, which
// writes nothing, a signal ends the process at once. Once the run has begun, the first
// signal or the run's deadline only sets the stop request that the run frame checks between
// records; a second signal, or 30 seconds after the stop request, aborts the requests in
// flight so that the run goes straight to its report (and so again every 30 seconds until
// it ends). The report is covered too: a deadline reached while it is sent aborts it at once.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace larkbridge {

// Why a run stopped before its end: a signal (its number), or the run timeout (signal 0).
struct Interruption {
  int signal = 0;
  bool runTimeout() const { return signal == 0; }
};

// "SIGTERM", "SIGINT", "SIGHUP"; "signal N" for any other.
std::string signalName(int signal);

// How long the run frame may take to finish the record in hand after a stop request
// before the requests in flight are aborted.
inline constexpr std::chrono::seconds kStopGrace{30};

// Blocks the three signals and starts watching them. Called first thing in main, before
// any other thread exists, so that every later thread inherits the blocked signals.
void watchStopSignals();

// The run's deadline, `limit` (RUN_TIMEOUT) after the run's start; none by default.
// Reached during start-up, it ends the process with the fatal run-timeout line.
void setRunDeadline(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds limit);

// Called on the watching thread when a signal or the deadline ends start-up, with the
// interruption and just before the process ends: the summary files are written there.
using StartUpEnd = std::function<void(const Interruption& interruption)>;
void setStartUpEnd(StartUpEnd onEnd);

// Has the watching thread run `task` about once a second for the rest of the process (the
// run lock keeps its file named with it). The task must not touch the run's data.
void everySecond(std::function<void()> task);

// From here on a signal or the deadline no longer ends the process but asks the run to stop.
void beginRun();

// The stop request, once there is one.
std::optional<Interruption> stopRequested();

// The passes are over: the report is being sent. A stop request from now on no longer stops
// a pass, but its grace period and the deadline still bound the report.
void passesEnded();

// The line that closes an interrupted run, with the time since start: "Interrupted by
// SIGTERM after 2m5.25s" (error level), or "Run timeout of 1h0m0s reached after 1h0m0.2s"
// (fatal level, though the run still sends its report first).
std::string interruptionLine(const Interruption& interruption, std::chrono::nanoseconds elapsed);

}  // namespace larkbridge
