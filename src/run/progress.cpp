#include "run/progress.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "common/duration.hpp"
#include "common/http.hpp"
#include "common/log.hpp"
#include "run/run_result.hpp"

namespace larkbridge {
namespace {

constexpr std::chrono::milliseconds kRedraw{250};

// "customers", "contacts", "devices": the asset pass counts the devices it lists.
std::string passName(plan::Kind kind) {
  if (kind == plan::Kind::Asset) return "devices";
  return std::string(plan::kindName(kind)) + "s";
}

// The records of the kind done (written or failed), and those known so far.
std::pair<std::int64_t, std::int64_t> doneOf(plan::Kind kind, const notifs::Report& r) {
  const ReportCounters c = reportCounters(kind);
  return {r.*c.success + r.*c.errors, r.*c.total};
}

std::string seconds(std::chrono::nanoseconds d) {
  return common::formatDuration(common::roundDuration(d, std::chrono::seconds(1)));
}

}  // namespace

std::string progressText(plan::Kind pass, const notifs::Report& report, std::int64_t requests,
                         std::chrono::nanoseconds elapsed, std::chrono::nanoseconds inPass,
                         std::int64_t doneAtPassStart) {
  const auto [done, total] = doneOf(pass, report);
  std::string text =
      fmt::format("{} {}/{} · {} requests · {}", passName(pass), done, total, requests, seconds(elapsed));
  const std::int64_t doneInPass = done - doneAtPassStart;
  if (total > done && doneInPass > 0) {
    const auto left = inPass / doneInPass * (total - done);
    text += fmt::format(" · about {} left", seconds(left));
  }
  return text;
}

void Progress::record(plan::Kind kind, const notifs::Report& report) {
  if (!shown_) return;
  const Clock::time_point now = Clock::now();
  if (kind != pass_) {
    pass_ = kind;
    passStart_ = now;
    doneAtPassStart_ = doneOf(kind, report).first - 1;
  }
  if (drawn_ && now - lastDrawn_ < kRedraw) return;
  drawn_ = true;
  lastDrawn_ = now;
  common::log::setStatusLine(progressText(kind, report, common::http::requestsSent(), now - start_,
                                          now - passStart_, doneAtPassStart_));
}

void Progress::finish() {
  if (!shown_ || !drawn_) return;
  common::log::setStatusLine({});
  drawn_ = false;
  shown_ = false;
}

bool progressWanted(bool noProgress) {
  return !noProgress && isatty(STDERR_FILENO) == 1 && common::log::enabled(common::log::Level::Info) &&
         common::log::format() == common::log::Format::Text;
}

}  // namespace larkbridge
