// A ping is sent at most twice (once more, at once, after a network error or a 5xx answer),
// both tries within its one limit, which the HTTP layer's time budget keeps; it never changes
// how the run ends: a failed ping is one warning line.
#include "monitoring/ping.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/duration.hpp"
#include "common/http.hpp"
#include "common/log.hpp"
#include "common/redact.hpp"
#include "common/url.hpp"
#include "version.hpp"

namespace larkbridge {
namespace {

constexpr std::size_t kFailuresTold = 10;
constexpr std::size_t kCauseCharacters = 200;

// "<url>/<what>", without a doubled slash; the segment goes at the end of the path, before
// a query or a fragment ("https://hc.example/ping/k?rid=1" gives ".../k/start?rid=1").
std::string pingAddress(const std::string& url, std::string_view what) {
  const std::size_t authority = url.find("://");
  const std::size_t pathStart = authority == std::string::npos ? 0 : authority + 3;
  const std::size_t pathEnd = std::min(url.find_first_of("?#", pathStart), url.size());
  std::string address = url.substr(0, pathEnd);
  if (!address.ends_with('/')) address.push_back('/');
  address += what;
  address += url.substr(pathEnd);
  return address;
}

void ping(const std::string& url, std::string_view what, std::string method,
          std::optional<std::string> body) {
  if (url.empty()) return;
  common::http::Request request;
  request.method = std::move(method);
  request.url = pingAddress(url, what);
  if (body) request.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  request.body = std::move(body);
  request.safeToRepeat = true;
  // The one more try is the ping's own, whatever the run's retries, and within the same limit.
  common::http::Limits limits;
  limits.retries = 1;
  limits.retryOn = common::http::RetryOn::AnyFailureAtOnce;
  limits.budget = kPingTimeout;
  const common::http::Client client(std::move(limits));
  auto answer = client.send(request);
  if (answer && answer->status < 400) return;
  const std::string failure = answer ? fmt::format("status {}", answer->status) : answer.error().message();
  common::log::warn("Ping {} to '{}' failed: {}", what,
                    common::schemeAndHost(url).value_or("(unparsable address)"), common::redact(failure));
}

std::string cut(std::string_view text, std::size_t characters) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == characters) {
      return std::string(text.substr(0, at)) + "…";
    }
  }
  return std::string(text);
}

}  // namespace

void pingStart(const std::string& url) { ping(url, "start", "GET", std::nullopt); }

void pingEnd(const std::string& url, int exitStatus, const RunSummary& summary) {
  ping(url, std::to_string(exitStatus), "POST", pingBody(exitStatus, summary));
}

std::string pingBody(int exitStatus, const RunSummary& summary) {
  const notifs::Report& r = summary.report;
  const auto elapsed = common::roundDuration(summary.end.since(summary.start), std::chrono::milliseconds(1));
  std::string body = fmt::format("larkbridge {}: {} after {}, exit status {}\n", version(),
                                 outcomeName(summary.outcome), common::formatDuration(elapsed), exitStatus);
  if (!summary.message.empty()) body += summary.message + "\n";
  for (plan::Kind kind : plan::kKinds) {
    const ReportCounters c = reportCounters(kind);
    body += fmt::format("{}{}s {} total, {} success, {} errors", kind == plan::kKinds.front() ? "" : "; ",
                        plan::kindName(kind), r.*c.total, r.*c.success, r.*c.errors);
  }
  body += "\n";
  std::size_t told = 0;
  for (const FailedRecord& f : summary.failures) {
    if (told++ == kFailuresTold) {
      body += fmt::format("and {} more failed records\n", summary.failures.size() - kFailuresTold);
      break;
    }
    std::string atera = f.ateraNumber > 0 ? fmt::format(" (Atera {})", f.ateraNumber) : "";
    body += fmt::format("failed {} {}{}: {}\n", recordKindName(f.kind), f.salesforceID, atera,
                        cut(f.cause, kCauseCharacters));
  }
  return common::redact(body);
}

}  // namespace larkbridge
