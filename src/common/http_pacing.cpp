#include "common/http_pacing.hpp"

#include <algorithm>

namespace common::http {

// Rounded up, so that perMinute intervals are never shorter than the minute and its margin.
Pacer::Pacer(std::int64_t perMinute) {
  if (perMinute <= 0) return;
  const std::chrono::nanoseconds spread = std::chrono::minutes(1) + kPacingMargin;
  interval_ = std::chrono::nanoseconds((spread.count() + perMinute - 1) / perMinute);
}

// Requests sent together leave no interval between them, so the gap between two sendings is
// one interval for each request of either beyond the first, plus one: any perMinute + 1
// requests in a row, of any sendings, then span perMinute intervals at least. A turn not taken
// when due is lost rather than saved up, so that no burst can follow an idle moment.
std::chrono::nanoseconds Pacer::reserve(Clock::time_point now, std::int64_t count) {
  if (interval_.count() == 0 || count <= 0) return std::chrono::nanoseconds(0);
  std::lock_guard lock(mutex_);
  Clock::time_point turn = now;
  if (lastCount_ > 0) turn = std::max(now, last_ + interval_ * (lastCount_ + count - 1));
  last_ = turn;
  lastCount_ = count;
  return turn - now;
}

}  // namespace common::http
