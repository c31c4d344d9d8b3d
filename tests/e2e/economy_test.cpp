// Economy mode and the dry run against the sandbox: an economy run writes only what differs
// from what the services hold, and a dry run writes nothing and lists exactly the writes of
// the run that follows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// The limit applies to each program run separately, so a test that starts several runs can take
// several times this long.
constexpr std::chrono::seconds kWatchdog{120};

// The write requests by the sandbox's names, as the dry run's closing line names them.
const std::map<std::string, std::string> kPlannedKinds = {
    {"Atera customer creations", "atera.customers.create"},
    {"Atera customer updates", "atera.customers.update"},
    {"Atera contact creations", "atera.contacts.create"},
    {"Atera contact updates", "atera.contacts.update"},
    {"Atera contact link writes", "atera.link.write"},
    {"Salesforce upserts", "sf.upsert"},
    {"Salesforce collections upserts", "sf.collections.upsert"},
};

using Counts = std::map<std::string, std::int64_t>;

// The write requests the sandbox has counted so far (the Teams report apart).
Counts writesCounted(const e2e::Sandbox& sandbox) {
  const json stats = sandbox.stats();
  Counts counts;
  // Each kind gets an entry, 0 when the sandbox has no count for it, so two results always have
  // the same keys. Both minus() and the map comparisons in the tests rely on that.
  for (const auto& [label, kind] : kPlannedKinds)
    counts[kind] = stats["requests"].value(kind, std::int64_t{0});
  return counts;
}

// Works on its own copy of the later counts. Each kind in it must also be in the earlier ones,
// since at() throws on a missing key.
Counts minus(Counts after, const Counts& before) {
  for (auto& [kind, n] : after) n -= before.at(kind);
  return after;
}

// The plan's "Write requests: 2 Atera customer creations, ..." line, by the sandbox's names.
Counts writesPlanned(const std::string& plan) {
  const std::string marker = "Write requests: ";
  const auto start = plan.find(marker);
  if (start == std::string::npos) return {};
  // The length runs from the end of the marker to the line break. Without a line break it becomes
  // huge and substr stops at the end of the text.
  std::istringstream line(plan.substr(start + marker.size(), plan.find('\n', start) - start - marker.size()));
  Counts counts;
  std::string item;
  while (std::getline(line, item, ',')) {
    if (item.starts_with(' ')) item.erase(0, 1);
    // The first space parts number from label: "2 Atera customer creations" gives 2 and "Atera
    // customer creations", which is stored as atera.customers.create.
    const auto space = item.find(' ');
    const auto kind = kPlannedKinds.find(item.substr(space + 1));
    // An unknown label is dropped here rather than reported; the caller notices through the size
    // of the map.
    if (kind != kPlannedKinds.end()) counts[kind->second] = std::stoll(item.substr(0, space));
  }
  return counts;
}

// Changes the sandbox's data in place. A failed request or any status but 200 throws, which ends
// the test instead of letting it go on with unchanged data.
json mutate(const e2e::Sandbox& sandbox, const json& request) {
  httplib::Client client(sandbox.url());
  auto res = client.Post("/_sandbox/mutate", request.dump(), "application/json");
  if (!res || res->status != 200) throw std::runtime_error("sandbox mutate failed");
  return json::parse(res->body);
}

std::map<std::string, std::string> economy(const e2e::Sandbox& sandbox) {
  auto env = sandbox.environment();
  env["SYNC_MODE"] = "economy";
  return env;
}

TEST(DryRun, WritesNothingAndListsExactlyTheWritesOfTheRunAfterIt) {
  // One sandbox serves all rounds, so their order matters: "nothing changed" holds only because
  // the first round's real run has already written everything.
  e2e::Sandbox sandbox;
  const struct {
    const char* name;
    std::string mode;
    json mutation;  // before the dry run; null for none
  } rounds[] = {
      {"economy, first run", "economy", nullptr},
      {"economy, nothing changed", "economy", nullptr},
      {"economy, after a night of changes", "economy", {{"seed", 7}, {"percent", 40}}},
      {"economy, after the devices checked in", "economy", {{"seed", 8}, {"checkin", true}}},
      {"full, after changes", "full", {{"seed", 9}, {"percent", 40}}},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.name);
    if (!round.mutation.is_null()) mutate(sandbox, round.mutation);
    auto env = sandbox.environment();
    env["SYNC_MODE"] = round.mode;
    const json teamsBefore = sandbox.stats()["requests"]["teams.post"];
    // Taken after the mutation and before the dry run. It serves twice: the dry run must leave it
    // as it is, and the real run's writes are counted from it.
    const Counts before = writesCounted(sandbox);

    const e2e::RunResult dry = e2e::runLarkbridgeWithin(env, kWatchdog, "", {"--dry-run"});
    ASSERT_EQ(dry.exitStatus, 0) << dry.out << dry.err;
    EXPECT_EQ(writesCounted(sandbox), before);
    EXPECT_EQ(sandbox.stats()["requests"]["teams.post"], teamsBefore);
    // Standard output holds the plan alone; the log went to standard error.
    EXPECT_THAT(dry.out, HasSubstr("\nPlan: customers "));
    EXPECT_EQ(dry.out.find("[INFO]"), std::string::npos) << dry.out;
    EXPECT_THAT(dry.err, HasSubstr("[INFO]"));
    const Counts planned = writesPlanned(dry.out);
    // A kind with no planned writes must still be listed with 0, or the comparison with the real
    // run's counts would differ by a key.
    ASSERT_EQ(planned.size(), kPlannedKinds.size()) << dry.out;

    const e2e::RunResult run = e2e::runLarkbridgeWithin(env, kWatchdog);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(minus(writesCounted(sandbox), before), planned) << dry.out;
  }
}

TEST(Economy, WritesOnlyWhatDiffersAndSaysSo) {
  e2e::Sandbox sandbox;
  const auto env = economy(sandbox);
  const e2e::RunResult first = e2e::runLarkbridgeWithin(env, kWatchdog);
  ASSERT_EQ(first.exitStatus, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("[INFO]"));

  // Counting starts after the first run, which fills the services, so only the second run's
  // requests are measured.
  const Counts before = writesCounted(sandbox);
  const json statsBefore = sandbox.stats();
  const e2e::RunResult second = e2e::runLarkbridgeWithin(env, kWatchdog);
  ASSERT_EQ(second.exitStatus, 0) << second.out << second.err;
  for (const auto& [kind, n] : minus(writesCounted(sandbox), before)) EXPECT_EQ(n, 0) << kind;
  // The reads: one query each for accounts, contacts and assets, and the login.
  const json statsAfter = sandbox.stats();
  const auto delta = [&](const char* kind) {
    return statsAfter["requests"].value(kind, std::int64_t{0}) -
           statsBefore["requests"].value(kind, std::int64_t{0});
  };
  // Follow-up pages are added in, so a result split over two pages would give 4 and fail.
  EXPECT_EQ(delta("sf.query") + delta("sf.query.next"), 3);
  EXPECT_EQ(delta("sf.login"), 1);
  const auto lines = e2e::logLines(second.out, "[INFO]");
  bool said = false;
  for (const std::string& line : lines) {
    // The checks inside run only for a matching line; without the flag, a log lacking that line
    // would pass unnoticed.
    if (line.find("Writes: customers 0 created, 0 updated, ") != std::string::npos) {
      said = true;
      EXPECT_THAT(line, HasSubstr("; contacts 0 created, 0 updated, "));
      EXPECT_THAT(line, HasSubstr("; assets 0 created, 0 updated, "));
      EXPECT_THAT(line, ::testing::EndsWith(" unchanged, 0 failed"));
    }
  }
  EXPECT_TRUE(said) << second.out;
  EXPECT_THAT(
      e2e::leakedSecrets(first.out + first.err + second.out + second.err, sandbox.secrets(), sandbox.state()),
      ::testing::IsEmpty());
}

TEST(Economy, AnUnknownModeEndsStartUpNamingTheSetting) {
  e2e::Sandbox sandbox;
  auto env = sandbox.environment();
  env["SYNC_MODE"] = "fast";
  const e2e::RunResult run = e2e::runLarkbridgeWithin(env, kWatchdog);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_THAT(run.out, HasSubstr("Environment variable 'SYNC_MODE' must be full or economy"));
  // A total of 0 shows that the setting is rejected before any request, even the login, reaches
  // the sandbox.
  EXPECT_EQ(sandbox.stats()["total"], 0);
}

}  // namespace
