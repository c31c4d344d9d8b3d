#include "common/http_pacing.hpp"

#include <algorithm>

namespace common::http {

Pacer::Pacer(std::int64_t perMinute) {
  if (perMinute > 0) interval_ = std::chrono::nanoseconds(std::chrono::minutes(1)) / perMinute;
}

// One slot every interval: a slot not used when due is lost rather than saved up, so that no
// burst can follow an idle moment.
std::chrono::nanoseconds Pacer::reserve(Clock::time_point now, std::int64_t count) {
  if (interval_.count() == 0 || count <= 0) return std::chrono::nanoseconds(0);
  std::lock_guard lock(mutex_);
  const Clock::time_point first = std::max(now, next_);
  const Clock::time_point last = first + interval_ * (count - 1);
  next_ = last + interval_;
  return last - now;
}

}  // namespace common::http
