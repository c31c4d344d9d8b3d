#include "common/http_counts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "common/duration.hpp"

namespace common::http {
namespace {

std::mutex mutex;
std::vector<ServiceCounts> counted;

ServiceCounts& countsOf(std::string_view service) {
  auto it = std::find_if(counted.begin(), counted.end(),
                         [&](const ServiceCounts& counts) { return counts.service == service; });
  if (it != counted.end()) return *it;
  ServiceCounts fresh;
  fresh.service = std::string(service);
  counted.push_back(std::move(fresh));
  return counted.back();
}

std::string_view after(RetryReason reason) {
  switch (reason) {
    case RetryReason::Throttled:
      return "429";
    case RetryReason::BadGateway:
      return "502";
    case RetryReason::Unavailable:
      return "503";
    case RetryReason::GatewayTimeout:
      return "504";
    case RetryReason::Refused:
      return "a refused connection";
    case RetryReason::Broken:
      return "a broken connection";
    case RetryReason::TimedOut:
      return "a time-out";
    case RetryReason::ServerError:
      return "a server error";
    case RetryReason::Failed:
      return "a failure";
  }
  return "";
}

std::string seconds(std::chrono::milliseconds waited) {
  return formatDuration(roundDuration(waited, std::chrono::seconds(1)));
}

}  // namespace

void countRetry(std::string_view service, RetryReason reason, std::chrono::milliseconds waited) {
  if (service.empty()) return;
  std::lock_guard lock(mutex);
  ServiceCounts& counts = countsOf(service);
  ++counts.retries[reason];
  if (reason == RetryReason::Throttled) {
    ++counts.throttled;
    counts.throttleWait += waited;
  }
}

void countPacing(std::string_view service, std::chrono::nanoseconds waited) {
  if (service.empty() || waited.count() <= 0) return;
  std::lock_guard lock(mutex);
  countsOf(service).pacingWait += std::chrono::duration_cast<std::chrono::milliseconds>(waited);
}

std::vector<ServiceCounts> serviceCounts() {
  std::lock_guard lock(mutex);
  return counted;
}

std::string countsLine(const ServiceCounts& counts) {
  std::vector<std::string> parts;
  if (counts.throttled > 0) {
    parts.push_back(fmt::format("{} asked to slow down {} time{} (waited {} in all)", counts.service,
                                counts.throttled, counts.throttled == 1 ? "" : "s",
                                seconds(counts.throttleWait)));
  }
  for (const auto& [reason, number] : counts.retries) {
    if (reason == RetryReason::Throttled) continue;
    parts.push_back(
        fmt::format("{} request{} retried after {}", number, number == 1 ? "" : "s", after(reason)));
  }
  if (parts.empty()) return {};
  std::string line = counts.throttled > 0 ? std::string() : counts.service + ": ";
  for (std::size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? "" : "; ") + parts[i];
  return line;
}

std::string serviceLabel(std::string_view service) {
  std::string label(service);
  for (char& c : label) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return label;
}

}  // namespace common::http
