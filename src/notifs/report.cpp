#include "notifs/report.hpp"

#include <chrono>

#include <fmt/format.h>

#include "common/duration.hpp"
#include "notifs/settings.hpp"
#include "notifs/teams.hpp"

namespace notifs {

namespace {

// The card's body: fifteen lines joined by "<br />", counters in bold, dates in italics.
constexpr std::string_view kBodyFormat =
    "Assets au total dans Atera : <b>{}</b><br />"
    "Assets en succès dans Salesforce : <b>{}</b><br />"
    "Assets en erreur dans Salesforce : <b>{}</b><br />"
    "-------------------<br />"
    "Customers au total dans Salesforce : <b>{}</b><br />"
    "Customers en succès dans Atera : <b>{}</b><br />"
    "Customers en erreur dans Atera : <b>{}</b><br />"
    "-------------------<br />"
    "Contacts au total dans Salesforce : <b>{}</b><br />"
    "Contacts en succès dans Atera : <b>{}</b><br />"
    "Contacts en erreur dans Atera : <b>{}</b><br />"
    "-------------------<br />"
    "Date de début : <i>{}</i><br />"
    "Date de fin : <i>{}</i><br />"
    "Durée : <i>{}</i>";

}  // namespace

std::string reportTitle(const Report& report) { return "Résumé pour la tâche " + report.AppName; }

std::string reportBody(const Report& report) {
  // Measured on the monotonic clock when both ends have a reading, so wall-clock jumps
  // during the run do not change it.
  auto duration = common::roundDuration(report.EndAt.since(report.BeginAt), std::chrono::seconds(1));
  return fmt::format(fmt::runtime(kBodyFormat), report.AssetsTotal, report.AssetsSuccess, report.AssetsErrors,
                     report.CustomersTotal, report.CustomersSuccess, report.CustomersErrors, report.ContactsTotal,
                     report.ContactsSuccess, report.ContactsErrors, report.BeginAt.reportDateTime(),
                     report.EndAt.reportDateTime(), common::formatDuration(duration));
}

bool SendTeamsReport(Report report) {
  return postTeamsMessage(msftTeamsMessage{reportTitle(report), reportBody(report)}, URL);
}

}  // namespace notifs
