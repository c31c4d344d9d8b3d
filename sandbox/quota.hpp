// The service limits the sandbox can play: a request quota per fixed window (as Atera's is
// reported), and a seeded share of requests answered as by a service having a bad moment.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sandbox/seeded.hpp"

namespace sandbox {

// At most `limit` requests per window of `window`; the windows follow each other from the
// first request on. A request over the limit is refused, with the whole seconds left until
// its window ends (at least 1), and does not count.
class Quota {
 public:
  using Clock = std::chrono::steady_clock;

  Quota() = default;  // no quota: every request is let through
  Quota(std::int64_t limit, std::chrono::seconds window) : limit_(limit), window_(window) {}

  bool enabled() const { return limit_ > 0; }
  // Nothing when the request may go on; else the Retry-After seconds of its refusal.
  std::optional<std::int64_t> take(Clock::time_point now);

 private:
  std::int64_t limit_ = 0;
  std::chrono::seconds window_{0};
  std::mutex mutex_;
  std::optional<Clock::time_point> windowStart_;
  std::int64_t used_ = 0;
};

// "N/SECONDS", both whole numbers above 0.
std::expected<std::pair<std::int64_t, std::int64_t>, std::string> parseRate(std::string_view text);

// A seeded draw: true for `percent` % of the calls, the same calls for the same seed.
class Flaky {
 public:
  Flaky() = default;  // never
  Flaky(double percent, std::uint64_t seed) : percent_(percent), draws_(seed) {}

  bool enabled() const { return percent_ > 0; }
  bool hit();

 private:
  double percent_ = 0;
  std::mutex mutex_;
  Seeded draws_{1};
};

// "PERCENT[:SEED]": a share from 0 to 100 (fractions allowed), a whole seed (1 by default).
std::expected<std::pair<double, std::uint64_t>, std::string> parseFlaky(std::string_view text);

}  // namespace sandbox
