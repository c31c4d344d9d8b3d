// The run's account of itself, and its delivery to the Teams channel.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/timestamp.hpp"

namespace notifs {

// The org's Salesforce API usage as Salesforce last reported it: calls made in the last 24
// hours, and the org's limit.
struct APIUsage {
  std::int64_t Used = 0;
  std::int64_t Limit = 0;
};

// What an economy run left as it was because the service already held the right values
// (counted among the successes too).
struct UnchangedCounts {
  std::int64_t Assets = 0;
  std::int64_t Customers = 0;
  std::int64_t Contacts = 0;
};

// A record the run failed to write, as the card lists it.
struct ReportFailure {
  std::string Kind;              // "customer", "contact", "asset", "agent list", ...
  std::string SalesforceID;      // the account's or contact's id; an asset's device GUID
  std::int64_t AteraNumber = 0;  // 0 when the record has none in Atera
  std::string Cause;
};

// The card lists this many failed records, then says how many more there were.
inline constexpr std::size_t kReportedFailures = 10;

// A record the sync left behind, as the card and the summary name it.
struct LeftoverRecord {
  std::string ID;  // an asset's device GUID; a customer's or contact's Atera number
  std::string Name;
  std::string Why;
};

// What the run found left behind of one kind: "asset", "customer" or "contact".
struct LeftoverKindReport {
  std::string Kind;
  // How many; nothing when the run could not tell, and then `Unknown` says why.
  std::optional<std::int64_t> Count;
  std::string Unknown;
  std::vector<LeftoverRecord> First;  // at most kReportedLeftovers, in the order found
};

// The summary names this many records left behind of each kind, the card kCardLeftovers.
inline constexpr std::size_t kReportedLeftovers = 100;
inline constexpr std::size_t kCardLeftovers = 5;

// What the sync left behind, when the settings ask (LEFTOVERS=report or clean).
struct Leftovers {
  bool Clean = false;
  std::vector<LeftoverKindReport> Kinds;  // assets, customers, contacts
  std::int64_t Deleted = 0;               // assets deleted from Salesforce
  std::string NotDeleted;                 // with Clean: why no asset was deleted, when none was for a reason
};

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
  // What stopped the run before its end, in the title's words ("interrompue par SIGTERM");
  // empty for a run that reached its end.
  std::string Interruption;
  // The last usage a Salesforce answer of the run reported; none when no answer carried it.
  std::optional<APIUsage> SalesforceAPIUsage;
  // Present for an economy run only.
  std::optional<UnchangedCounts> Unchanged;
  // The first failed records (at most kReportedFailures) and how many there were in all.
  std::vector<ReportFailure> Failures;
  std::int64_t FailureCount = 0;
  // Present when the run looked for what the sync left behind.
  std::optional<notifs::Leftovers> Leftovers;
  // When the Atera key expires, if that is close enough for the card to say so.
  std::optional<common::Timestamp> AteraKeyExpiry;
};

// "1234/15000".
std::string apiUsageText(const APIUsage& usage);

// One line of the report as every message kind shows it: its French label and its value.
struct ReportFact {
  std::string_view label;  // "Assets au total dans Atera", ..., "Durée"
  std::string value;       // a counter in decimal, a date "05-03-2024 14:05:09" or a duration "1h0m7s"
};

// A group of three lines: the assets, customers and contacts counters, then the times.
struct ReportGroup {
  bool times = false;  // the start date, end date and duration rather than counters
  std::array<ReportFact, 3> facts;
};

// The report's content in the order shown: assets, customers, contacts, times. The duration
// is EndAt - BeginAt rounded to the second.
std::array<ReportGroup, 4> reportGroups(const Report& report);

// The report's title, e.g. "Résumé pour la tâche larkbridge", followed for a run stopped
// early by its interruption in parentheses: "Résumé pour la tâche larkbridge (interrompue
// par SIGTERM)".
std::string reportTitle(const Report& report);
// The report's French HTML body (the legacy connector message's text).
std::string reportBody(const Report& report);

// Posts the report to the webhook in `URL`, as the Adaptive Card message or the legacy
// connector message as `TeamsWebhookFormat` chooses; true when Teams accepted it. Fails when
// the request cannot be built or sent (the run takes that as fatal); ends the process with a
// fatal message when the message cannot be encoded.
common::Result<bool> SendTeamsReport(const Report& report);

}  // namespace notifs
