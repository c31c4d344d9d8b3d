#include "monitoring/fatal_card.hpp"

#include <string>

#include "common/log.hpp"
#include "notifs/fatal_card.hpp"

namespace larkbridge {

void postFatalCard(const Monitoring& monitoring, const common::Timestamp& end, std::string_view message,
                   std::chrono::milliseconds timeout) {
  if (!monitoring.fatalCard) return;
  const notifs::FatalReport report{"larkbridge", end, std::string(message), 1};
  const auto sent = notifs::SendTeamsFatalCard(report, timeout);
  if (!sent) {
    common::log::error("Teams did not take the failure card: {}", sent.error());
  } else if (!*sent) {
    // The refusal's status and body are already in the log, as for the report.
    common::log::error("Teams did not take the failure card");
  }
}

}  // namespace larkbridge
