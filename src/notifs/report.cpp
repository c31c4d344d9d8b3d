#include "notifs/report.hpp"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "common/duration.hpp"
#include "notifs/settings.hpp"
#include "notifs/teams.hpp"
#include "notifs/workflows.hpp"

namespace notifs {

namespace {

// The labels, written once for both message kinds.
constexpr std::string_view kAssetLabels[] = {"Assets au total dans Atera", "Assets en succès dans Salesforce",
                                             "Assets en erreur dans Salesforce"};
constexpr std::string_view kCustomerLabels[] = {
    "Customers au total dans Salesforce", "Customers en succès dans Atera", "Customers en erreur dans Atera"};
constexpr std::string_view kContactLabels[] = {
    "Contacts au total dans Salesforce", "Contacts en succès dans Atera", "Contacts en erreur dans Atera"};
constexpr std::string_view kTimeLabels[] = {"Date de début", "Date de fin", "Durée"};

// In the HTML body the groups are parted by a line of 19 hyphens.
constexpr std::string_view kHtmlGroupSeparator = "<br />-------------------<br />";

ReportGroup counters(const std::string_view (&labels)[3], std::int64_t total, std::int64_t success,
                     std::int64_t errors) {
  return {false,
          {ReportFact{labels[0], std::to_string(total)}, ReportFact{labels[1], std::to_string(success)},
           ReportFact{labels[2], std::to_string(errors)}}};
}

ReportGroup times(const Report& report) {
  // Measured on the monotonic clock when both ends have a reading, so wall-clock jumps
  // during the run do not change it.
  auto duration = common::roundDuration(report.EndAt.since(report.BeginAt), std::chrono::seconds(1));
  return {true,
          {ReportFact{kTimeLabels[0], report.BeginAt.reportDateTime()},
           ReportFact{kTimeLabels[1], report.EndAt.reportDateTime()},
           ReportFact{kTimeLabels[2], common::formatDuration(duration)}}};
}

}  // namespace

std::array<ReportGroup, 4> reportGroups(const Report& report) {
  return {counters(kAssetLabels, report.AssetsTotal, report.AssetsSuccess, report.AssetsErrors),
          counters(kCustomerLabels, report.CustomersTotal, report.CustomersSuccess, report.CustomersErrors),
          counters(kContactLabels, report.ContactsTotal, report.ContactsSuccess, report.ContactsErrors),
          times(report)};
}

std::string apiUsageText(const APIUsage& usage) { return fmt::format("{}/{}", usage.Used, usage.Limit); }

std::string reportTitle(const Report& report) {
  std::string title = "Résumé pour la tâche " + report.AppName;
  if (!report.Interruption.empty()) title += " (" + report.Interruption + ")";
  return title;
}

std::string reportBody(const Report& report) {
  // Fifteen lines joined by "<br />": counters in bold, dates and duration in italics.
  std::string body;
  for (const ReportGroup& group : reportGroups(report)) {
    if (!body.empty()) body += kHtmlGroupSeparator;
    const std::string_view format = group.times ? "{} : <i>{}</i>" : "{} : <b>{}</b>";
    for (std::size_t i = 0; i < group.facts.size(); ++i) {
      if (i > 0) body += "<br />";
      body += fmt::format(fmt::runtime(format), group.facts[i].label, group.facts[i].value);
    }
  }
  return body;
}

common::Result<bool> SendTeamsReport(const Report& report) {
  if (resolveWebhookFormat(TeamsWebhookFormat, URL) == WebhookFormat::Workflows) {
    return postWorkflowsMessage(workflowsMessage(report), URL);
  }
  return postTeamsMessage(msftTeamsMessage{reportTitle(report), reportBody(report)}, URL);
}

}  // namespace notifs
