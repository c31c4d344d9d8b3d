// The summary is read back with the same JSON reader as the services' answers, through a
// field table of the members the summary writer gives; what it printed is shown, nothing is
// recomputed but the summary's age.
#include "startup/status.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "common/ascii.hpp"
#include "common/cut_text.hpp"
#include "common/duration.hpp"
#include "common/error.hpp"
#include "common/json/reader.hpp"
#include "common/log.hpp"
#include "common/timestamp.hpp"
#include "startup/read_settings.hpp"

namespace larkbridge {
namespace {

using common::json::field;

constexpr std::string_view kUnitStateDirectory = "/var/lib/larkbridge";
constexpr std::size_t kFailuresShown = 10;
constexpr std::size_t kReasonCharacters = 200;

struct Counts {
  std::int64_t total = 0;
  std::int64_t success = 0;
  std::int64_t errors = 0;
  static constexpr auto fields() {
    return std::tuple{field("total", &Counts::total), field("success", &Counts::success),
                      field("errors", &Counts::errors)};
  }
};

struct Records {
  Counts customers;
  Counts contacts;
  Counts assets;
  static constexpr auto fields() {
    return std::tuple{field("customers", &Records::customers), field("contacts", &Records::contacts),
                      field("assets", &Records::assets)};
  }
};

struct Usage {
  std::int64_t used = 0;
  std::int64_t limit = 0;  // 0: none reported
  static constexpr auto fields() {
    return std::tuple{field("used", &Usage::used), field("limit", &Usage::limit)};
  }
};

struct Failure {
  std::string kind;
  std::string id;
  std::int64_t ateraNumber = 0;  // 0: none known
  std::string reason;
  static constexpr auto fields() {
    return std::tuple{field("kind", &Failure::kind), field("id", &Failure::id),
                      field("ateraNumber", "atera_number", &Failure::ateraNumber),
                      field("reason", &Failure::reason)};
  }
};

// The members of the summary document that --status shows.
struct LastRun {
  std::string program;
  std::string version;
  common::Timestamp start;
  common::Timestamp end;
  double durationSeconds = -1;
  std::string outcome;
  std::string message;
  Records records;
  Usage salesforceAPIUsage;
  std::vector<Failure> failedRecords;
  static constexpr auto fields() {
    return std::tuple{field("program", &LastRun::program),
                      field("version", &LastRun::version),
                      field("start", &LastRun::start),
                      field("end", &LastRun::end),
                      field("durationSeconds", "duration_seconds", &LastRun::durationSeconds),
                      field("outcome", &LastRun::outcome),
                      field("message", &LastRun::message),
                      field("records", &LastRun::records),
                      field("salesforceAPIUsage", "salesforce_api_usage", &LastRun::salesforceAPIUsage),
                      field("failedRecords", "failed_records", &LastRun::failedRecords)};
  }
};

std::string systemError(int error) { return std::strerror(error); }

// The file's content. Only a regular file is read: a FIFO in its place would hold the
// command, and a monitoring system with it, for ever.
common::Result<std::string> readSummaryFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return common::fail("open {}: {}", path, systemError(errno));
  std::string text;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return common::fail("{} is not a regular file", path);
  }
  std::array<char, 65536> buffer{};
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return common::fail("read {}: {}", path, systemError(error));
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

bool knownOutcome(std::string_view outcome) {
  return outcome == "ok" || outcome == "interrupted" || outcome == "fatal";
}

// The summary the text holds; fails when it is no larkbridge summary.
common::Result<LastRun> lastRunOf(const std::string& path, std::string_view text) {
  LastRun run;
  if (auto decoded = common::json::decode(text, run); !decoded) {
    return common::fail("{} is not a larkbridge summary: {}", path, decoded.error());
  }
  if (run.program != "larkbridge" || !knownOutcome(run.outcome) || run.start.isZero() || run.end.isZero()) {
    return common::fail("{} is not a larkbridge summary: it lacks the program, the outcome or the times",
                        path);
  }
  return run;
}

bool failedRecords(const LastRun& run) {
  const Records& r = run.records;
  return !run.failedRecords.empty() || r.customers.errors > 0 || r.contacts.errors > 0 || r.assets.errors > 0;
}

bool clean(const LastRun& run) { return run.outcome == "ok" && !failedRecords(run); }

std::string plural(std::size_t count, std::string_view one) {
  return fmt::format("{} {}{}", count, one, count == 1 ? "" : "s");
}

// Whole seconds: the age of a night's run needs no fraction.
std::string age(const common::Timestamp& end, const common::Timestamp& now) {
  const auto since = common::roundDuration(now.since(end), std::chrono::seconds(1));
  if (since.count() < 0)
    return fmt::format("{} ahead of this machine's clock", common::formatDuration(-since));
  return fmt::format("{} ago", common::formatDuration(since));
}

std::string outcomeLine(const LastRun& run) {
  if (run.outcome != "ok")
    return fmt::format("{}: {}", run.outcome, common::log::detail::escapeControls(run.message));
  if (!failedRecords(run)) return "ok";
  const std::size_t failed = run.failedRecords.size();
  return failed > 0 ? fmt::format("ok, with {}", plural(failed, "failed record")) : "ok, with failed records";
}

void printCounts(std::FILE* out, std::string_view kind, const Counts& c) {
  fmt::print(out, "{:<11}{} total, {} success, {} errors\n", kind, c.total, c.success, c.errors);
}

void printFailures(std::FILE* out, const std::vector<Failure>& failures) {
  if (failures.empty()) return;
  fmt::print(out, "Failed:\n");
  for (std::size_t i = 0; i < failures.size() && i < kFailuresShown; ++i) {
    const Failure& f = failures[i];
    const std::string atera = f.ateraNumber > 0 ? fmt::format(" (Atera {})", f.ateraNumber) : "";
    fmt::print(out, "  {} {}{}: {}\n", common::log::detail::escapeControls(f.kind),
               common::log::detail::escapeControls(f.id), atera,
               common::log::detail::escapeControls(common::cutText(f.reason, kReasonCharacters)));
  }
  if (failures.size() > kFailuresShown)
    fmt::print(out, "  ... and {} more\n", failures.size() - kFailuresShown);
}

void print(std::FILE* out, const std::string& path, const LastRun& run, const common::Timestamp& now) {
  fmt::print(out, "{:<11}{}\n", "Outcome:", outcomeLine(run));
  fmt::print(out, "{:<11}{}\n", "Started:", run.start.formatRFC3339Seconds());
  fmt::print(out, "{:<11}{} ({})\n", "Ended:", run.end.formatRFC3339Seconds(), age(run.end, now));
  if (run.durationSeconds >= 0) {
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(run.durationSeconds));
    fmt::print(out, "{:<11}{}\n",
               "Took:", common::formatDuration(common::roundDuration(took, std::chrono::milliseconds(10))));
  }
  printCounts(out, "Customers:", run.records.customers);
  printCounts(out, "Contacts:", run.records.contacts);
  printCounts(out, "Assets:", run.records.assets);
  if (run.salesforceAPIUsage.limit > 0) {
    fmt::print(out, "{:<11}{}/{}\n", "API usage:", run.salesforceAPIUsage.used, run.salesforceAPIUsage.limit);
  }
  printFailures(out, run.failedRecords);
  fmt::print(out, "{:<11}{} (larkbridge {})\n", "Summary:", path,
             common::log::detail::escapeControls(run.version));
  std::fflush(out);
}

}  // namespace

std::string instanceSummaryFile(std::string_view instance) {
  return fmt::format("{}/{}/summary.json", kUnitStateDirectory, instance);
}

bool isInstanceName(std::string_view name) {
  const auto allowed = [](char c) { return common::isAsciiAlphanumeric(c) || c == '-'; };
  return !name.empty() && std::ranges::all_of(name, allowed);
}

std::string statusSummaryFile(std::string_view instance) {
  // The template unit sets its instance's file itself, over whatever the settings file says.
  if (!instance.empty()) return instanceSummaryFile(instance);
  applySettingsFileQuietly();
  std::string path = settingValue("SUMMARY_FILE");
  return path.empty() ? std::string(kUnitSummaryFile) : path;
}

int status(std::string_view instance, std::FILE* out, std::FILE* err) {
  const std::string path = statusSummaryFile(instance);
  auto text = readSummaryFile(path);
  common::Result<LastRun> run =
      text ? lastRunOf(path, *text) : common::Result<LastRun>(common::fail(std::move(text.error())));
  if (!run) {
    fmt::print(err, "larkbridge --status: no summary to read: {}\n", run.error());
    return kStatusNoSummary;
  }
  print(out, path, *run, common::Timestamp::now());
  return clean(*run) ? kStatusClean : kStatusNotClean;
}

}  // namespace larkbridge
