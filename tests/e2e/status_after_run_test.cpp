// --status after real runs against the sandbox: the summary the run wrote, named by the
// settings file as an operator names it, read back by another start of the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "e2e/harness.hpp"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::chrono::seconds kWatchdog(60);

TEST(StatusAfterRun, TellsHowTheLastRunEnded) {
  e2e::Sandbox sandbox({"--quiet"});
  e2e::WorkDir dir;
  const std::string dotEnv = "SUMMARY_FILE=" + dir.path() + "/summary.json\n";
  const struct {
    const char* name;
    json faults;
    std::map<std::string, std::string> changes;  // over the sandbox's environment
    int runStatus;
    int statusStatus;
    std::string outcome;  // the start of the "Outcome:" line's text
    std::string more;     // a line the status holds too, or empty
  } cases[] = {
      {"a clean run", json::array(), {}, 0, 0, "ok\n", ""},
      {"a run with a failed record",
       json::array(
           {{{"endpoint", "atera.customers.update"}, {"mode", "status"}, {"status", 500}, {"count", 1}}}),
       {},
       0,
       1,
       "ok, with 1 failed record\n",
       "\nFailed:\n  customer 001"},
      {"a fatal run",
       json::array(),
       {{"SALESFORCE_PWD", "wrong-password"}},
       1,
       1,
       "fatal: Failed login to salesforce : ",
       ""},
  };
  for (const auto& c : cases) {
    sandbox.setFaults(c.faults);
    auto environment = sandbox.environment();
    for (const auto& [name, value] : c.changes) environment[name] = value;
    const e2e::RunResult run = e2e::runLarkbridgeWithin(environment, kWatchdog, dotEnv);
    ASSERT_EQ(run.exitStatus, c.runStatus) << c.name << "\n" << run.out << run.err;

    const e2e::RunResult status = e2e::runLarkbridgeWithin({}, kWatchdog, dotEnv, {"--status"});

    EXPECT_EQ(status.exitStatus, c.statusStatus) << c.name << "\n" << status.out << status.err;
    EXPECT_THAT(status.out, StartsWith("Outcome:   " + c.outcome)) << c.name;
    if (!c.more.empty()) {
      EXPECT_THAT(status.out, HasSubstr(c.more)) << c.name;
    }
    EXPECT_THAT(status.out, HasSubstr("Summary:   " + dir.path() + "/summary.json")) << c.name;
    EXPECT_EQ(status.err, "") << c.name;
  }
}

}  // namespace
