// What the HTTP layer's limits cost a run, per service: the 429 answers waited out and how
// long, and the requests sent again by reason. Kept for the whole process; the run's closing
// lines, the summary file and the metrics file read them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_retry.hpp"

namespace common::http {

struct ServiceCounts {
  std::string service;                          // as the Client names it: "Atera", "Salesforce", "Teams"
  std::int64_t throttled = 0;                   // 429 answers followed by a wait
  std::chrono::milliseconds throttleWait{0};    // the time those waits took
  std::chrono::milliseconds pacingWait{0};      // the time spent keeping to the pace
  std::map<RetryReason, std::int64_t> retries;  // requests sent again, by reason
};

// Notes one request sent again after `reason`, and the wait that came before it (a 429's
// wait counts as throttling).
void countRetry(std::string_view service, RetryReason reason, std::chrono::milliseconds waited);
void countPacing(std::string_view service, std::chrono::nanoseconds waited);

// Every service with a count, in the order they were first counted.
std::vector<ServiceCounts> serviceCounts();

// The service's closing line, e.g. "Atera asked to slow down 37 times (waited 1m52s in all);
// 4 requests retried after 503"; empty when nothing was throttled or retried.
std::string countsLine(const ServiceCounts& counts);

// The metrics label of a service: its name in lower case.
std::string serviceLabel(std::string_view service);

}  // namespace common::http
