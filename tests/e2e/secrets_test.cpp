// No secret ever reaches the console: every end-to-end scenario, the ordinary runs and every
// fault of every endpoint, run at the most talkative log level with recognisable secrets,
// and both output streams searched for them and for every session id the sandbox issued.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/fault_cases.hpp"
#include "e2e/harness.hpp"

namespace {

constexpr std::chrono::seconds kWatchdog{120};

// A Workflows address whose path and query hold the marker leakedSecrets looks for.
const std::string kWorkflowsPath = "/workflows/hook-5ecret-flow/triggers/manual/paths/invoke";
const std::string kWorkflowsQuery = "api-version=1&sig=hook-5ecret-flowsig";

struct Scenario {
  std::string name;
  std::vector<std::string> sandboxArgs;
  nlohmann::json faults = nlohmann::json::array();
  bool workflows = false;       // a Workflows webhook in place of a connector
  bool held = false;            // the fault holds one request until the test lets it go
  std::string keyPadding;       // blanks around the Atera key as larkbridge is given it
  int runs = 1;                 // runs against the same sandbox
  e2e::Secrets sandboxSecrets;  // what the sandbox expects
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name << " " << s.faults.dump(); }

Scenario named(std::string name) {
  Scenario s;
  s.name = std::move(name);
  return s;
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> all;
  Scenario twoRuns = named("first_and_second_run");
  twoRuns.runs = 2;
  all.push_back(twoRuns);
  Scenario workflows = named("workflows_webhook");
  workflows.workflows = true;
  all.push_back(workflows);
  Scenario loginRefused = named("login_refused");
  loginRefused.sandboxSecrets.sfPassword = "pw-the-sandbox-expects";
  all.push_back(loginRefused);
  Scenario keyRefused = named("atera_key_refused");
  keyRefused.sandboxSecrets.ateraKey = "atera-key-the-sandbox-expects";
  all.push_back(keyRefused);
  // The right key in the header the published API no longer takes.
  Scenario bearerOnly = named("atera_key_in_the_old_header");
  bearerOnly.sandboxArgs = {"--atera-auth", "bearer"};
  all.push_back(bearerOnly);
  // A key with blanks around it works (the service trims the header), and an echo of it,
  // trimmed, is taken out too.
  Scenario paddedKey = named("atera_key_with_blanks_echoed");
  paddedKey.keyPadding = "  ";
  paddedKey.faults = nlohmann::json::array(
      {{{"endpoint", "atera.customers.list"}, {"mode", "echo"}, {"status", 400}, {"count", 1}}});
  all.push_back(paddedKey);
  for (const e2e::FaultCase& c : e2e::faultCases()) {
    Scenario fault = named("fault_" + c.name);
    fault.sandboxArgs = c.sandboxArgs;
    fault.faults = nlohmann::json::array({c.rule});
    fault.held = c.mode == "hold";
    all.push_back(fault);
  }
  return all;
}

class SecretScan : public ::testing::TestWithParam<Scenario> {};

TEST_P(SecretScan, NoSecretInStandardOutputOrError) {
  const Scenario& s = GetParam();
  std::vector<std::string> args = {"--quiet"};
  args.insert(args.end(), s.sandboxArgs.begin(), s.sandboxArgs.end());
  e2e::Sandbox sandbox(args, s.sandboxSecrets);
  sandbox.setFaults(s.faults);

  // larkbridge always runs with the harness's own secrets, whatever the sandbox expects.
  const e2e::Secrets secrets;
  std::map<std::string, std::string> environment = sandbox.environment();
  environment["ATERA_TOKEN"] = s.keyPadding + secrets.ateraKey + s.keyPadding;
  environment["SALESFORCE_PWD"] = secrets.sfPassword;
  environment["SALESFORCE_SECURITY_TOKEN"] = secrets.sfToken;
  environment["LOG_LEVEL"] = "debug";
  // One new try after a 429, a 503 or a lost connection: its wait's debug line is scanned
  // too, and the run stays short.
  environment["RETRIES"] = "1";
  if (s.workflows) {
    environment["TEAMS_URL"] = sandbox.url() + kWorkflowsPath + "?" + kWorkflowsQuery;
    environment["TEAMS_WEBHOOK_FORMAT"] = "workflows";
  }

  for (int run = 1; run <= s.runs; ++run) {
    const e2e::RunResult result = s.held ? e2e::runLarkbridgeThroughHold(sandbox, environment, kWatchdog)
                                         : e2e::runLarkbridgeWithin(environment, kWatchdog);
    ASSERT_FALSE(result.timedOut) << s.name;
    const nlohmann::json state = sandbox.state();
    ASSERT_TRUE(state.contains("sessions")) << s.name;
    if (s.name != "login_refused" && s.faults.empty()) {
      // The scan must know the session it is looking for.
      EXPECT_FALSE(state["sessions"].empty()) << s.name;
    }
    EXPECT_EQ(e2e::leakedSecrets(result.out, secrets, state), std::vector<std::string>{})
        << s.name << " run " << run << ", standard output:\n"
        << result.out;
    EXPECT_EQ(e2e::leakedSecrets(result.err, secrets, state), std::vector<std::string>{})
        << s.name << " run " << run << ", standard error:\n"
        << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryScenario, SecretScan, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
