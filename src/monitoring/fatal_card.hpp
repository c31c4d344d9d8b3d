// The failed night's card: a run that ends fatally posts no report, so with TEAMS_REPORT_FATAL=1
// the channel gets a short card instead (see notifs/fatal_card.hpp).
#pragma once

#include <chrono>
#include <string_view>

#include "common/timestamp.hpp"
#include "settings.hpp"

namespace larkbridge {

// When `monitoring.fatalCard`, posts the card of a run ended at `end` by `message` with exit
// status 1 to the report's webhook, the request bounded by the HTTP layer's limits and by
// `timeout` when not zero; Teams not taking it is an error line, nothing more. Otherwise
// does nothing.
void postFatalCard(const Monitoring& monitoring, const common::Timestamp& end, std::string_view message,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

}  // namespace larkbridge
