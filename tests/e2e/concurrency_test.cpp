// Atera reads in flight (ATERA_CONCURRENCY), against the real binary: one read at a time and
// four at a time leave the same records and counts in both modes, a link or listing that
// cannot be read is handled alike, one at a time keeps the one-request-after-another
// pattern, the pace holds with four in flight, and a stop during reads in flight ends the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::chrono::seconds kWatchdog{120};

// Prospects, unlinked accounts and contacts, stale devices; more contacts than one listing
// page holds once the first run has created the missing ones.
const std::vector<std::string> kSet = {
    "--generate", "accounts=34,linked=28,contacts=3,linkedContacts=2,devices=3,stale=1,prospects=2,seed=7"};

std::vector<std::string> setArgs(std::vector<std::string> extra = {}) {
  std::vector<std::string> args = kSet;
  args.insert(args.end(), {"--data-time", e2e::timeAgo(std::chrono::seconds(60)), "--quiet"});
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

json readJson(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str(), nullptr, false);
}

// The sandbox's request log: every service request in arrival order.
json requestLog(const e2e::Sandbox& sandbox) { return sandbox.requestLog(); }

std::vector<json> ateraRequests(const e2e::Sandbox& sandbox) {
  std::vector<json> out;
  for (const json& entry : requestLog(sandbox)) {
    if (entry["kind"].get<std::string>().starts_with("atera.")) out.push_back(entry);
  }
  return out;
}

// "METHOD target" of each Atera request, sorted and once each: the reads and writes made,
// whatever their order and however often one went again.
std::vector<std::string> sortedAteraTargets(const e2e::Sandbox& sandbox) {
  std::vector<std::string> out;
  for (const json& entry : ateraRequests(sandbox)) {
    out.push_back(entry["method"].get<std::string>() + " " + entry["target"].get<std::string>());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The most Atera requests of `kind` the sandbox held at one moment.
int mostInFlight(const std::vector<json>& requests, const std::string& kind) {
  std::vector<std::pair<std::int64_t, int>> edges;
  for (const json& entry : requests) {
    if (entry["kind"] != kind) continue;
    edges.emplace_back(entry["arrivedUs"].get<std::int64_t>(), 1);
    edges.emplace_back(entry["answeredUs"].get<std::int64_t>(), -1);
  }
  std::sort(edges.begin(), edges.end());  // an answer before an arrival at the same moment
  int now = 0;
  int most = 0;
  for (const auto& [at, step] : edges) most = std::max(most, now += step);
  return most;
}

// Where two comparable states part, with some text around it.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t from = at < 300 ? 0 : at - 300;
  return "one:  ..." + a.substr(from, 600) + "\nfour: ..." + b.substr(from, 600);
}

class ReadsInFlight : public ::testing::TestWithParam<const char*> {
 protected:
  // A run of the mode with `concurrency` reads in flight; its summary is read back.
  // The metrics' record counts are in `recordLines`.
  e2e::RunResult run(const e2e::Sandbox& sandbox, int concurrency, json& summary,
                     std::vector<std::string>& recordLines) {
    auto env = sandbox.environment();
    env["SYNC_MODE"] = GetParam();
    env["ATERA_CONCURRENCY"] = std::to_string(concurrency);
    env["SUMMARY_FILE"] = work_.path() + "/summary.json";
    env["METRICS_FILE"] = work_.path() + "/metrics.prom";
    e2e::RunResult result = e2e::runLarkbridgeWithin(env, kWatchdog);
    summary = readJson(work_.path() + "/summary.json");
    recordLines.clear();
    std::istringstream metrics(e2e::readFile(work_.path() + "/metrics.prom"));
    for (std::string line; std::getline(metrics, line);) {
      if (line.starts_with("larkbridge_records")) recordLines.push_back(line);
    }
    return result;
  }

  e2e::WorkDir work_;
};

TEST_P(ReadsInFlight, OneAndFourLeaveTheSameRecordsReadsAndCounts) {
  // A few milliseconds a request, so that reads sent together are surely in flight together.
  // The same moment for both sets.
  const std::vector<std::string> args = setArgs({"--latency-ms", "3"});
  e2e::Sandbox one(args);
  e2e::Sandbox four(args);
  const json state = one.state();
  // A link that cannot be read and an agent listing that fails, in both sandboxes; and three
  // link reads answered 429, which go again.
  const std::int64_t contact = state["atera"]["contacts"][5]["EndUserID"];
  const std::int64_t customer = state["atera"]["customers"][3]["CustomerID"];
  const json faults = json::array({{{"endpoint", "atera.link.read"},
                                    {"mode", "status"},
                                    {"status", 404},
                                    {"match", "contactfield/" + std::to_string(contact) + "/"}},
                                   {{"endpoint", "atera.agents.list"},
                                    {"mode", "status"},
                                    {"status", 500},
                                    {"match", "agents/customer/" + std::to_string(customer) + "?"}},
                                   {{"endpoint", "atera.link.read"},
                                    {"mode", "status"},
                                    {"status", 429},
                                    {"retryAfter", "0"},
                                    {"count", 3}}});
  for (const char* night : {"first run", "after a mutation"}) {
    SCOPED_TRACE(night);
    if (std::string(night) != "first run") {
      const json mutation = {{"seed", 3}, {"percent", 20}};
      EXPECT_EQ(one.mutate(mutation), four.mutate(mutation));
    }
    one.setFaults(faults);
    four.setFaults(faults);
    one.resetStats();
    four.resetStats();
    json summaryOne;
    json summaryFour;
    std::vector<std::string> metricsOne;
    std::vector<std::string> metricsFour;
    const e2e::RunResult byOne = run(one, 1, summaryOne, metricsOne);
    const e2e::RunResult byFour = run(four, 4, summaryFour, metricsFour);
    ASSERT_FALSE(byOne.timedOut || byFour.timedOut);
    EXPECT_EQ(byOne.exitStatus, byFour.exitStatus) << byOne.out << byFour.out;
    // The failed link read and listing are reported alike, with the same causes.
    EXPECT_EQ(e2e::logLines(byOne.out, "[WARN]"), e2e::logLines(byFour.out, "[WARN]"));
    EXPECT_EQ(e2e::logLines(byOne.out, "[ERRO]"), e2e::logLines(byFour.out, "[ERRO]"));
    EXPECT_THAT(e2e::logLines(byOne.out, "[WARN]"),
                ::testing::Contains(HasSubstr("error getting custom field 'SalesforceID' for contact")));
    EXPECT_EQ(summaryOne["records"], summaryFour["records"]);
    EXPECT_FALSE(metricsOne.empty());
    EXPECT_EQ(metricsOne, metricsFour);
    EXPECT_EQ(summaryOne["failed_records"], summaryFour["failed_records"]);
    EXPECT_FALSE(summaryOne["failed_records"].empty()) << summaryOne.dump();
    const std::string stateOne = one.comparableState();
    const std::string stateFour = four.comparableState();
    EXPECT_TRUE(stateOne == stateFour) << firstDifference(stateOne, stateFour);
    EXPECT_EQ(sortedAteraTargets(one), sortedAteraTargets(four));
    EXPECT_EQ(one.stats()["requests"], four.stats()["requests"]);
    // The 429s, the unreadable link, and in full mode the failed listing (economy mode lists
    // every agent at once here).
    const int ruled = 3 + 1 + (std::string(GetParam()) == "full" ? 1 : 0);
    EXPECT_EQ(one.stats()["refused"]["rules"], ruled);
    EXPECT_EQ(four.stats()["refused"]["rules"], ruled);
    // Four were indeed in flight at once, and one at a time never more than one.
    EXPECT_EQ(mostInFlight(ateraRequests(one), "atera.link.read"), 1);
    EXPECT_GT(mostInFlight(ateraRequests(four), "atera.link.read"), 1);
    // Economy mode lists every agent at once here, the cheaper listing; full mode each customer's.
    if (std::string(GetParam()) == "full") {
      EXPECT_EQ(mostInFlight(ateraRequests(one), "atera.agents.list"), 1);
      EXPECT_GT(mostInFlight(ateraRequests(four), "atera.agents.list"), 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadsInFlight, ::testing::Values("full", "economy"));

// One read at a time: every Atera request arrives after the one before it was answered; each
// page of contacts is followed by the link reads of its contacts, in listing order, before
// the next page; the customers' agent listings go one after another, each after the writes of
// the one before.
TEST(ReadsInFlightOne, KeepsOneRequestAfterAnotherInListingOrder) {
  e2e::Sandbox sandbox(setArgs());
  auto env = sandbox.environment();
  env["SYNC_MODE"] = "full";
  ASSERT_EQ(e2e::runLarkbridgeWithin(env, kWatchdog).exitStatus, 0);  // more contacts than a page now
  sandbox.resetStats();
  env.erase("ATERA_CONCURRENCY");  // full mode's default
  const e2e::RunResult result = e2e::runLarkbridgeWithin(env, kWatchdog);
  ASSERT_EQ(result.exitStatus, 0) << result.out;

  const std::vector<json> requests = ateraRequests(sandbox);
  ASSERT_FALSE(requests.empty());
  for (std::size_t i = 1; i < requests.size(); ++i) {
    ASSERT_GE(requests[i]["arrivedUs"].get<std::int64_t>(), requests[i - 1]["answeredUs"].get<std::int64_t>())
        << requests[i - 1]["target"] << " then " << requests[i]["target"];
  }
  // The contacts in listing order, page by page, as the sandbox lists them.
  const json contacts = sandbox.state()["atera"]["contacts"];
  ASSERT_GT(contacts.size(), 50u) << "two pages";
  std::vector<std::string> expected;
  for (std::size_t at = 0; at < contacts.size(); at += 50) {
    expected.push_back("api/v3/contacts?page=" + std::to_string(at / 50 + 1) + "&itemsInPage=50");
    for (std::size_t i = at; i < std::min(contacts.size(), at + 50); ++i) {
      expected.push_back("api/v3/customvalues/contactfield/" +
                         std::to_string(contacts[i]["EndUserID"].get<std::int64_t>()) + "/SalesforceID");
    }
  }
  std::vector<std::string> listing;
  for (const json& entry : requests) {
    const std::string kind = entry["kind"];
    if (kind == "atera.contacts.list" || kind == "atera.link.read") {
      std::string target = entry["target"];
      if (target.starts_with("/")) target.erase(0, 1);
      listing.push_back(target);
    }
  }
  EXPECT_EQ(listing, expected);
  // Each agent listing follows the asset writes of the customer before it, never beside them.
  std::int64_t agentLists = 0;
  for (const json& entry : requests) agentLists += entry["kind"] == "atera.agents.list" ? 1 : 0;
  EXPECT_EQ(agentLists, sandbox.stats()["requests"]["atera.agents.list"].get<std::int64_t>());
  EXPECT_EQ(mostInFlight(requests, "atera.agents.list"), 1);
}

// Four in flight under ATERA_RATE_LIMIT, each answered later than the next one's turn: the
// sandbox's own quota (a fixed window, as Atera's) refuses nothing, and any 21 Atera requests
// in a row, as the sandbox saw them arrive, span the 20 turns the limit gives them.
TEST(ReadsInFlightFour, KeepToThePace) {
  constexpr std::int64_t kPerMinute = 240;  // one every 254 ms; the quota allows 300 a minute
  e2e::Sandbox sandbox({"--generate",
                        "accounts=8,linked=7,contacts=2,linkedContacts=2,devices=1,stale=0,seed=7",
                        "--data-time", e2e::timeAgo(std::chrono::seconds(60)), "--quiet", "--atera-rate",
                        "10/2", "--latency-ms", "400"});
  auto env = sandbox.environment();
  env["SYNC_MODE"] = "economy";
  env["ATERA_CONCURRENCY"] = "4";
  env["ATERA_RATE_LIMIT"] = std::to_string(kPerMinute);
  const e2e::RunResult result = e2e::runLarkbridgeWithin(env, kWatchdog);
  ASSERT_EQ(result.exitStatus, 0) << result.out;
  const json stats = sandbox.stats();
  EXPECT_EQ(stats["refused"]["quota"], 0);

  const std::vector<json> requests = ateraRequests(sandbox);
  constexpr std::size_t kRow = 20;
  ASSERT_GT(requests.size(), kRow);
  EXPECT_GT(mostInFlight(requests, "atera.link.read"), 1);
  const std::int64_t turns = std::int64_t{60'000'000} * static_cast<std::int64_t>(kRow) / kPerMinute;
  for (std::size_t i = kRow; i < requests.size(); ++i) {
    const std::int64_t span =
        requests[i]["arrivedUs"].get<std::int64_t>() - requests[i - kRow]["arrivedUs"].get<std::int64_t>();
    ASSERT_GE(span, turns) << "requests " << i - kRow << " to " << i;
  }
}

// A stop while link reads are in flight: the first signal lets the four in flight answer and
// starts nothing more; a second one (another signal: two of one kind may arrive as one)
// aborts every read in flight at once, though the sandbox never answers them.
TEST(ReadsInFlightStop, EndsTheRunAfterTheReadsInFlightOrAbortsThemAll) {
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "two signals" : "one signal");
    e2e::Sandbox sandbox(setArgs());
    sandbox.setFaults(json::array({{{"endpoint", "atera.link.read"}, {"mode", "hold"}, {"count", 4}}}));
    e2e::WorkDir work;
    auto env = sandbox.environment();
    env["SYNC_MODE"] = "economy";
    env["ATERA_CONCURRENCY"] = "4";
    env["SUMMARY_FILE"] = work.path() + "/summary.json";
    e2e::LarkbridgeProcess process(env, work.path());
    ASSERT_EQ(sandbox.waitHeld(4), 4);
    // Of two signals pending at once the lower number is taken first: SIGINT names the stop.
    const int first = twice ? SIGINT : SIGTERM;
    process.signal(first);
    if (twice) {
      process.signal(SIGTERM);
    } else {
      sandbox.release();
    }
    const e2e::RunResult stopped = process.waitWithin(kWatchdog);
    ASSERT_FALSE(stopped.timedOut) << stopped.out;
    EXPECT_EQ(stopped.exitStatus, 128 + first) << stopped.out;
    const auto errors = e2e::logLines(stopped.out, "[ERRO]");
    ASSERT_FALSE(errors.empty()) << stopped.out;
    EXPECT_THAT(errors.back(),
                StartsWith(twice ? "Interrupted by SIGINT after " : "Interrupted by SIGTERM after "));
    EXPECT_EQ(readJson(work.path() + "/summary.json")["outcome"], "interrupted");
    // Only the four reads in flight were made; nothing was written.
    const json stats = sandbox.stats();
    EXPECT_EQ(stats["requests"]["atera.link.read"], 4);
    for (const char* kind : {"atera.customers.create", "atera.customers.update", "atera.contacts.create",
                             "atera.contacts.update", "atera.link.write", "atera.agents.list"}) {
      EXPECT_EQ(stats["requests"][kind], 0) << kind;
    }
    sandbox.release();
  }
}

}  // namespace
