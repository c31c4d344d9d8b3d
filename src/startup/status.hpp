// --status: what the last run's summary file says, for the operator who asks first how last
// night went and for a monitoring system that runs a command and reads its exit status. It
// reads the settings file only for SUMMARY_FILE, takes no lock, contacts no service and
// writes nothing.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace larkbridge {

// The exit statuses of --status.
inline constexpr int kStatusClean = 0;      // the last run reached its end without a failed record
inline constexpr int kStatusNotClean = 1;   // it failed records, ended fatally or was interrupted
inline constexpr int kStatusNoSummary = 3;  // no summary to read: missing, unreadable, not one

// The systemd units' summary files: the plain unit's, and the template's for an instance.
inline constexpr std::string_view kUnitSummaryFile = "/var/lib/larkbridge/summary.json";
std::string instanceSummaryFile(std::string_view instance);

// An instance name of the template units, as the README gives it: letters, digits and "-".
bool isInstanceName(std::string_view name);

// Which summary --status reads: with an instance, that instance's unit's file; without one,
// SUMMARY_FILE as a run reads it (the environment, else the settings file), and the plain
// unit's file when it is set nowhere (or empty).
std::string statusSummaryFile(std::string_view instance);

// Reads the summary, prints what it says on `out` (or why there is none on `err`) and gives
// the exit status.
int status(std::string_view instance, std::FILE* out, std::FILE* err);

}  // namespace larkbridge
