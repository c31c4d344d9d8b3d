// Every service request the sandbox answered, in the order they arrived: its kind, method
// and target (an Atera request's path and query; the path alone for the other services,
// whose queries are no business of a log, and a webhook's first segment only, as --verbose
// shows it), when it arrived and when its
// answer was ready, counted from the sandbox's start. Tests read the order of the requests
// and how many were in flight at once from it (GET /_sandbox/requests).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sandbox/request_kind.hpp"

namespace sandbox {

class RequestLog {
 public:
  using Clock = std::chrono::steady_clock;

  // Notes the request's arrival; the number to give `answered`.
  std::size_t arrived(RequestKind kind, std::string method, std::string target, Clock::time_point at);
  void answered(std::size_t entry, Clock::time_point at);
  // {"requests":[{"kind","method","target","arrivedUs","answeredUs"}...],"dropped":N}
  std::string toJson() const;
  void reset();

  // The most entries kept; later requests are only counted as dropped, so that a long
  // benchmark cannot grow the sandbox without bound.
  static constexpr std::size_t kMostEntries = 1'000'000;

 private:
  struct Entry {
    RequestKind kind;
    std::string method;
    std::string target;
    std::int64_t arrivedUs = 0;
    std::int64_t answeredUs = -1;  // -1 until answered
  };
  std::int64_t sinceStart(Clock::time_point at) const;

  const Clock::time_point start_ = Clock::now();
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::size_t firstShown_ = 0;  // the entries before it arrived before the last reset
  std::int64_t dropped_ = 0;
};

// Notes a request's answer when it goes out of scope.
class LoggedRequest {
 public:
  LoggedRequest(RequestLog& log, std::size_t entry) : log_(log), entry_(entry) {}
  ~LoggedRequest() { log_.answered(entry_, RequestLog::Clock::now()); }
  LoggedRequest(const LoggedRequest&) = delete;
  LoggedRequest& operator=(const LoggedRequest&) = delete;

 private:
  RequestLog& log_;
  std::size_t entry_;
};

}  // namespace sandbox
