// The dead-man switch: a monitoring service (healthchecks.io, Cronitor, ...) told when each
// run starts and how it ended, so that it alerts when a run fails, or when none comes.
#pragma once

#include <chrono>
#include <string>

#include "monitoring/summary.hpp"

namespace larkbridge {

// Each ping's own limit, its second try included (each try within HTTP_TIMEOUT too); a ping
// that takes longer is given up.
inline constexpr std::chrono::seconds kPingTimeout{10};

// "GET <url>/start". Nothing when `url` is empty.
void pingStart(const std::string& url);

// "POST <url>/<exit status>" with pingBody as plain text. Nothing when `url` is empty.
void pingEnd(const std::string& url, int exitStatus, const RunSummary& summary);

// What the end ping tells, in a few lines: how the run ended, its counters, its first failed
// records; no secret.
std::string pingBody(int exitStatus, const RunSummary& summary);

}  // namespace larkbridge
