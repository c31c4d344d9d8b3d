// larkbridge-sandbox --print-env: the settings file it prints once listening is all that
// larkbridge --check and --dry-run need, run by hand against it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::chrono::seconds kWatchdog(60);

TEST(SandboxSettings, CheckAndDryRunPassWithExactlyWhatItPrints) {
  e2e::Secrets odd;  // values the settings file must quote, each given back as it is
  odd.ateraKey = "atera key #1 $HOME \\ \"q\"";
  odd.sfClientID = "client id $NOT_A_REFERENCE";
  odd.sfClientSecret = "secret # not a comment";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    e2e::Secrets secrets;
  } cases[] = {
      {"its own credentials", {}, {}},
      {"credentials the settings file quotes", {}, odd},
      {"an Atera that takes the key as a bearer token only", {"--atera-auth", "bearer"}, {}},
      {"an Atera that takes X-API-KEY only", {"--atera-auth", "x-api-key"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"--print-env", "--quiet"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    e2e::Sandbox sandbox(arguments, c.secrets, e2e::SandboxOutput::Apart);
    const std::string settings = sandbox.standardOutput();

    const e2e::RunResult check = e2e::runLarkbridgeWithin({}, kWatchdog, settings, {"--check"});
    const e2e::RunResult dryRun = e2e::runLarkbridgeWithin({}, kWatchdog, settings, {"--dry-run"});

    EXPECT_THAT(settings, HasSubstr("ATERA_API_URL=" + sandbox.url() + "/api/v3/\n")) << c.name;
    EXPECT_EQ(check.exitStatus, 0) << c.name << "\n" << settings << check.out << check.err;
    EXPECT_THAT(check.out, HasSubstr(" 0 failed, 0 skipped\n")) << c.name;
    EXPECT_THAT(check.out, Not(HasSubstr("[WARN]"))) << c.name << ": the settings file was warned about";
    EXPECT_EQ(dryRun.exitStatus, 0) << c.name << "\n" << dryRun.out << dryRun.err;
    EXPECT_THAT(dryRun.out, HasSubstr("Plan: ")) << c.name;
    // Standard output holds the settings file alone; the listening line went to standard error.
    EXPECT_THAT(sandbox.stop(), HasSubstr("larkbridge-sandbox listening on " + sandbox.url())) << c.name;
  }
}

// A value the settings file cannot carry ends the start, naming its option.
TEST(SandboxSettings, AValueASettingsFileCannotCarryIsRefused) {
  e2e::Secrets quoted;
  quoted.sfClientSecret = "it's";
  try {
    e2e::Sandbox sandbox({"--print-env"}, quoted, e2e::SandboxOutput::Apart);
    ADD_FAILURE() << "the sandbox started";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(),
                HasSubstr("larkbridge-sandbox: --print-env: the value of --sf-client-secret holds a "
                          "single quote or a line break, which a settings file cannot carry"));
  }
}

}  // namespace
