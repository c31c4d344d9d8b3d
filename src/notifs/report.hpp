// The run's account of itself, and its delivery to the Teams channel.
#pragma once

#include <cstdint>
#include <string>

#include "common/timestamp.hpp"

namespace notifs {

// The run's counters and times. A fresh Report has every counter at zero.
struct Report {
  std::string AppName;
  std::int64_t AssetsTotal = 0;
  std::int64_t AssetsSuccess = 0;
  std::int64_t AssetsErrors = 0;
  std::int64_t CustomersTotal = 0;
  std::int64_t CustomersSuccess = 0;
  std::int64_t CustomersErrors = 0;
  std::int64_t ContactsTotal = 0;
  std::int64_t ContactsSuccess = 0;
  std::int64_t ContactsErrors = 0;
  common::Timestamp BeginAt;
  common::Timestamp EndAt;
};

// The report's title, e.g. "Résumé pour la tâche larkbridge".
std::string reportTitle(const Report& report);
// The report's French HTML body.
std::string reportBody(const Report& report);

// Posts the report to the webhook in `URL`; true when Teams accepted it.
// Ends the process with a fatal message when the message cannot be encoded, built or sent.
bool SendTeamsReport(Report report);

}  // namespace notifs
