// --status as a monitoring system runs it: the built program, with a summary written by the
// program's own summary writer, read back and told by its exit status and its lines; and
// no summary at all, or one that cannot be read.
#include "startup/status.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/timestamp.hpp"
#include "monitoring/summary.hpp"
#include "settingsfile/test_env.hpp"
#include "startup/run_process.hpp"
#include "version.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A cause as the summary holds it: a line break and a colour escape, then more than 200
// characters in all; and as --status shows it: escaped, cut to 200 characters.
const std::string kCauseStart = "request to 'customers/42' returned status code 500:\n\x1b[31m";
const std::string kCause = kCauseStart + std::string(300, 'x');
const std::string kReason = "request to 'customers/42' returned status code 500:\\n\\x1b[31m" +
                            std::string(200 - kCauseStart.size(), 'x') + "…";

constexpr std::int64_t kThreeHours = 3 * 3600;

// A run of 2m5.25s that ended three hours ago (by the clock), in the zone +01:00.
larkbridge::RunSummary summaryEndedThreeHoursAgo() {
  const std::int64_t end = common::Timestamp::now().unixSeconds() - kThreeHours;
  larkbridge::RunSummary s;
  s.start = common::Timestamp::fromUnix(end - 125, 125'000'000, 3600);
  s.end = common::Timestamp::fromUnix(end, 375'000'000, 3600);
  s.report.CustomersTotal = 120;
  s.report.CustomersSuccess = 120;
  s.report.ContactsTotal = 830;
  s.report.ContactsSuccess = 830;
  s.report.AssetsTotal = 2400;
  s.report.AssetsSuccess = 2400;
  return s;
}

larkbridge::RunSummary withFailures(int count) {
  larkbridge::RunSummary s = summaryEndedThreeHoursAgo();
  s.report.CustomersSuccess -= count;
  s.report.CustomersErrors = count;
  for (int i = 0; i < count; ++i) {
    s.failures.push_back(
        {larkbridge::RecordKind::Customer, "001000000000001AA" + std::to_string(i), 40 + i, kCause});
  }
  return s;
}

larkbridge::RunSummary ended(larkbridge::Outcome outcome, const std::string& message) {
  larkbridge::RunSummary s = summaryEndedThreeHoursAgo();
  s.outcome = outcome;
  s.message = message;
  return s;
}

// The lines --status prints, with the summary's age (which depends on when the test runs) as
// "AGE": it is checked apart.
std::string withoutAge(const std::string& out) {
  return std::regex_replace(out, std::regex(R"(\(3h0m[0-9]+s ago\))"), "(AGE)");
}

std::string counts(const std::string& customers) {
  return "Customers: " + customers +
         "\n"
         "Contacts:  830 total, 830 success, 0 errors\n"
         "Assets:    2400 total, 2400 success, 0 errors\n";
}

std::string failedLines(int shown) {
  std::string lines = "Failed:\n";
  for (int i = 0; i < shown; ++i) {
    lines += "  customer 001000000000001AA" + std::to_string(i) + " (Atera " + std::to_string(40 + i) +
             "): " + kReason + "\n";
  }
  return lines;
}

// The summary's start and end as --status shows them, for a summary made now.
std::string shownTime(const common::Timestamp& t) { return t.formatRFC3339Seconds(); }

void writeText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

struct OutcomeCase {
  const char* name;
  larkbridge::RunSummary summary;
  int exitStatus;
  std::string outcome;   // the "Outcome:" line's text
  std::string records;   // the customers' counts
  std::string failures;  // the "Failed:" block, or empty
};

TEST(Status, EachOutcomeByItsLinesAndExitStatus) {
  const OutcomeCase cases[] = {
      {"ok without failed records", summaryEndedThreeHoursAgo(), larkbridge::kStatusClean, "ok",
       "120 total, 120 success, 0 errors", ""},
      {"ok with a failed record", withFailures(1), larkbridge::kStatusNotClean, "ok, with 1 failed record",
       "120 total, 119 success, 1 errors", failedLines(1)},
      {"ok with more failed records than are shown", withFailures(12), larkbridge::kStatusNotClean,
       "ok, with 12 failed records", "120 total, 108 success, 12 errors",
       failedLines(10) + "  ... and 2 more\n"},
      {"fatal",
       ended(larkbridge::Outcome::Fatal, "Failed login to salesforce : connexion impossible à salesforce :"),
       larkbridge::kStatusNotClean, "fatal: Failed login to salesforce : connexion impossible à salesforce :",
       "120 total, 120 success, 0 errors", ""},
      {"interrupted", ended(larkbridge::Outcome::Interrupted, "Interrupted by SIGTERM after 2m5.25s"),
       larkbridge::kStatusNotClean, "interrupted: Interrupted by SIGTERM after 2m5.25s",
       "120 total, 120 success, 0 errors", ""},
  };
  for (const OutcomeCase& c : cases) {
    testenv::TempDir dir;
    const std::string path = dir.write("summary.json", larkbridge::summaryDocument(c.summary));

    const startuptest::ProcessResult result =
        startuptest::runProcess(LARKBRIDGE_BINARY, {"--status"}, {"SUMMARY_FILE=" + path}, dir.path());

    const std::string expected =
        "Outcome:   " + c.outcome + "\n" + "Started:   " + shownTime(c.summary.start) +
        "\nEnded:     " + shownTime(c.summary.end) + " (AGE)\nTook:      2m5.25s\n" + counts(c.records) +
        c.failures + "Summary:   " + path + " (larkbridge " + std::string(larkbridge::version()) + ")\n";
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.name << "\n" << result.out << result.err;
    EXPECT_EQ(withoutAge(result.out), expected) << c.name;
    EXPECT_THAT(result.out, HasSubstr(" ago)")) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
  }
}

// The Salesforce API usage is shown when the run had one.
TEST(Status, ShowsTheSalesforceAPIUsageWhenTheRunHadOne) {
  larkbridge::RunSummary summary = summaryEndedThreeHoursAgo();
  summary.report.SalesforceAPIUsage = notifs::APIUsage{1234, 15000};
  testenv::TempDir dir;
  const std::string path = dir.write("summary.json", larkbridge::summaryDocument(summary));

  const startuptest::ProcessResult result =
      startuptest::runProcess(LARKBRIDGE_BINARY, {"--status"}, {"SUMMARY_FILE=" + path}, dir.path());

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("\nAPI usage: 1234/15000\n"));
}

// Every way there is no summary to read ends with 3 and says why on standard error.
TEST(Status, NoSummaryToReadEndsWithThree) {
  const struct {
    const char* name;
    void (*make)(const std::filesystem::path& file);  // nullptr: no file
    std::string reason;                               // after "no summary to read: "
  } cases[] = {
      {"missing", nullptr, "open {path}: No such file or directory"},
      // Root reads a file whatever its mode: a link to itself cannot be opened by anyone.
      {"a link to itself",
       [](const std::filesystem::path& f) { std::filesystem::create_symlink(f.filename(), f); },
       "open {path}: Too many levels of symbolic links"},
      {"a directory", [](const std::filesystem::path& f) { std::filesystem::create_directory(f); },
       "{path} is not a regular file"},
      {"a FIFO", [](const std::filesystem::path& f) { ::mkfifo(f.c_str(), 0600); },
       "{path} is not a regular file"},
      {"empty", [](const std::filesystem::path& f) { writeText(f, ""); },
       "{path} is not a larkbridge summary: "},
      {"not JSON", [](const std::filesystem::path& f) { writeText(f, "outcome=ok\n"); },
       "{path} is not a larkbridge summary: "},
      {"another program's JSON",
       [](const std::filesystem::path& f) {
         writeText(f, R"({"program":"other","outcome":"ok","start":"2026-12-16T02:30:00Z",)"
                      R"("end":"2026-12-16T02:32:00Z"})");
       },
       "{path} is not a larkbridge summary: it lacks the program, the outcome or the times"},
      {"an unknown outcome",
       [](const std::filesystem::path& f) {
         writeText(f, R"({"program":"larkbridge","outcome":"great","start":"2026-12-16T02:30:00Z",)"
                      R"("end":"2026-12-16T02:32:00Z"})");
       },
       "{path} is not a larkbridge summary: it lacks the program, the outcome or the times"},
      {"counts of the wrong type",
       [](const std::filesystem::path& f) {
         writeText(f, R"({"program":"larkbridge","outcome":"ok","start":"2026-12-16T02:30:00Z",)"
                      R"("end":"2026-12-16T02:32:00Z","records":{"assets":{"total":"many"}}})");
       },
       "{path} is not a larkbridge summary: "},
  };
  for (const auto& c : cases) {
    testenv::TempDir dir;
    const std::filesystem::path file = dir.path() / "summary.json";
    if (c.make != nullptr) c.make(file);
    std::string reason = c.reason;
    reason.replace(reason.find("{path}"), 6, file.string());

    const startuptest::ProcessResult result = startuptest::runProcess(
        LARKBRIDGE_BINARY, {"--status"}, {"SUMMARY_FILE=" + file.string()}, dir.path());

    EXPECT_EQ(result.exitStatus, larkbridge::kStatusNoSummary) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_THAT(result.err, StartsWith("larkbridge --status: no summary to read: " + reason)) << c.name;
  }
}

// Which file is read: SUMMARY_FILE as a run reads it (the environment over the settings file),
// else the plain unit's; with an instance, the template unit's for it, whatever SUMMARY_FILE
// says. Nothing else is needed, and nothing is written: no lock, no file of any kind.
TEST(Status, ReadsTheSummaryARunWouldWrite) {
  const std::string unit(larkbridge::kUnitSummaryFile);
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;  // "{dir}" stands for the working directory
    std::string dotEnv;                    // empty: none
    std::string expected;                  // the file named in the output
  } cases[] = {
      {"from the environment", {"--status"}, {"SUMMARY_FILE={dir}/env.json"}, "", "{dir}/env.json"},
      {"from the settings file", {"--status"}, {}, "SUMMARY_FILE={dir}/file.json\n", "{dir}/file.json"},
      {"the environment wins",
       {"--status"},
       {"SUMMARY_FILE={dir}/env.json"},
       "SUMMARY_FILE={dir}/file.json\n",
       "{dir}/env.json"},
      {"set nowhere: the unit's", {"--status"}, {}, "", unit},
      {"set empty: the unit's", {"--status"}, {"SUMMARY_FILE="}, "", unit},
      {"an instance: its unit's",
       {"--status", "acme-2"},
       {"SUMMARY_FILE={dir}/env.json"},
       "SUMMARY_FILE={dir}/file.json\n",
       "/var/lib/larkbridge/acme-2/summary.json"},
  };
  for (const auto& c : cases) {
    testenv::TempDir dir;
    const auto here = [&](std::string text) {
      for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}"))
        text.replace(at, 5, dir.path().string());
      return text;
    };
    std::vector<std::string> environment;
    for (const std::string& variable : c.environment) environment.push_back(here(variable));
    if (!c.dotEnv.empty()) dir.write(".env", here(c.dotEnv));
    const std::set<std::filesystem::path> before(std::filesystem::directory_iterator(dir.path()), {});

    const startuptest::ProcessResult result =
        startuptest::runProcess(LARKBRIDGE_BINARY, c.arguments, environment, dir.path());

    const std::string named = here(c.expected);
    EXPECT_THAT(result.out + result.err, HasSubstr(named)) << c.name;
    if (c.expected != unit) {
      EXPECT_EQ(result.exitStatus, larkbridge::kStatusNoSummary) << c.name;
    }
    const std::set<std::filesystem::path> after(std::filesystem::directory_iterator(dir.path()), {});
    EXPECT_EQ(after, before) << c.name << ": --status wrote something";
  }
}

// An instance is a word of letters, digits and "-": anything else could name another
// directory, and is a usage error.
TEST(Status, AnInstanceNameOutsideItsLettersIsAUsageError) {
  for (const std::string name : {"../etc", "acme/x", ".", "a b", "acme_1"}) {
    testenv::TempDir dir;
    const startuptest::ProcessResult result =
        startuptest::runProcess(LARKBRIDGE_BINARY, {"--status", name}, {}, dir.path());
    EXPECT_EQ(result.exitStatus, 2) << name;
    EXPECT_THAT(result.out, IsEmpty()) << name;
  }
}

}  // namespace
