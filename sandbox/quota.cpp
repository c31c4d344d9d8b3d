#include "sandbox/quota.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace sandbox {

std::optional<std::int64_t> Quota::take(Clock::time_point now) {
  if (limit_ <= 0) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!windowStart_) windowStart_ = now;
  // Windows follow each other without a gap, whether requests came in them or not.
  if (now >= *windowStart_ + window_) {
    *windowStart_ += window_ * ((now - *windowStart_) / window_);
    used_ = 0;
  }
  if (used_ < limit_) {
    ++used_;
    return std::nullopt;
  }
  const auto left = *windowStart_ + window_ - now;
  return std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(left).count());
}

namespace {

template <typename T>
bool wholeNumber(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::expected<std::pair<std::int64_t, std::int64_t>, std::string> parseRate(std::string_view text) {
  const std::size_t slash = text.find('/');
  std::int64_t limit = 0;
  std::int64_t seconds = 0;
  if (slash == std::string_view::npos || !wholeNumber(text.substr(0, slash), limit) ||
      !wholeNumber(text.substr(slash + 1), seconds) || limit <= 0 || seconds <= 0 || seconds > 86'400) {
    return std::unexpected(
        fmt::format("--atera-rate needs N/SECONDS, whole numbers above 0 (such as 500/10), not '{}'", text));
  }
  return std::pair{limit, seconds};
}

bool Flaky::hit() {
  if (percent_ <= 0) return false;
  std::lock_guard lock(mutex_);
  // In millionths, so that a fraction of a percent keeps its share.
  return static_cast<double>(draws_.below(100'000'000)) < percent_ * 1'000'000.0;
}

std::expected<std::pair<double, std::uint64_t>, std::string> parseFlaky(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::string_view share = text.substr(0, colon);
  double percent = -1;
  std::uint64_t seed = 1;
  const auto [end, ec] = std::from_chars(share.data(), share.data() + share.size(), percent);
  const bool shareOK = !share.empty() && ec == std::errc() && end == share.data() + share.size() &&
                       percent >= 0 && percent <= 100;
  const bool seedOK = colon == std::string_view::npos || wholeNumber(text.substr(colon + 1), seed);
  if (!shareOK || !seedOK) {
    return std::unexpected(
        fmt::format("--flaky needs PERCENT[:SEED], a share from 0 to 100 and a whole seed, not '{}'", text));
  }
  return std::pair{percent, seed};
}

}  // namespace sandbox
