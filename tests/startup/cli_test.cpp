// The command line as the operator meets it: --help, --version and mistakes answer at once,
// before any setting is read and without contacting any service, even in a directory whose
// .env holds a complete configuration.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "fakes/fake_server.hpp"
#include "settingsfile/test_env.hpp"
#include "startup/run_process.hpp"

namespace {

// A working directory whose .env points every service at `services` and asks for the
// debug log, so that any setting read or request sent would show.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_.write(".env",
                     "LOG_LEVEL=debug\n"
                     "ATERA_TOKEN=atera-token-value-7f3a\n"
                     "TEAMS_URL=" +
                         services_.url() +
                         "/teams/secret-path-19c4\n"
                         "TEAMS_WEBHOOK_FORMAT=connector\n"
                         "SALESFORCE_USER=sync-user@example.com\n"
                         "SALESFORCE_PWD=password-value-55b1\n"
                         "SALESFORCE_CLIENT_ID=client-id-value-0d2e\n"
                         "SALESFORCE_SECURITY_TOKEN=security-token-value-a8c9\n"
                         "ATERA_API_URL=" +
                         services_.url() +
                         "/api/v3/\n"
                         "SALESFORCE_LOGIN_URL=" +
                         services_.url() + "\n");
  }

  startuptest::ProcessResult larkbridge(const std::vector<std::string>& arguments) {
    return startuptest::runProcess(LARKBRIDGE_BINARY, arguments, {"PATH=/usr/bin:/bin"}, directory_.path());
  }

  fakes::FakeServer services_{0};
  testenv::TempDir directory_;
};

const std::string kUsageStart = "Usage: larkbridge [";

TEST_F(CommandLineTest, HelpAndVersionAnswerOnStandardOutputWithoutRunning) {
  static const std::regex kVersion(R"(larkbridge \d+\.\d+\.\d+( \(git [0-9a-f]{7,40}(-dirty)?\))?\n)");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--version"}, {"--version", "--help"}}) {
    SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments.back() : ""));
    const startuptest::ProcessResult result = larkbridge(arguments);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    if (arguments.front() == "--version" && arguments.size() == 1) {
      EXPECT_TRUE(std::regex_match(result.out, kVersion)) << result.out;
    } else {
      EXPECT_TRUE(result.out.starts_with(kUsageStart)) << result.out;
      for (const char* part :
           {"--help", "--version", "--status", "ATERA_TOKEN", "SALESFORCE_CLIENT_ID", "Exit status:"}) {
        EXPECT_NE(result.out.find(part), std::string::npos) << part;
      }
    }
  }
  EXPECT_TRUE(services_.requests().empty());
}

TEST_F(CommandLineTest, AnUnknownArgumentGivesTheUsageOnStandardErrorAndStatusTwo) {
  static const struct {
    std::vector<std::string> arguments;
    std::string firstLine;  // of standard error
  } kCases[] = {
      {{"--hlep"}, "larkbridge: unknown option '--hlep'"},
      {{"--help", "--bogus"}, "larkbridge: unknown option '--bogus'"},
      // What follows "=" may be a value pasted by mistake: it is never echoed.
      {{"--atera-token=atera-token-value-7f3a"}, "larkbridge: unknown option '--atera-token'"},
      {{"atera-token-value-7f3a"}, "larkbridge: unexpected argument (only the options below are taken)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.arguments.back());
    const startuptest::ProcessResult result = larkbridge(c.arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.firstLine);
    EXPECT_NE(result.err.find("\n\n" + kUsageStart), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("atera-token-value-7f3a"), std::string::npos);
  }
  EXPECT_TRUE(services_.requests().empty());
}

// --status in the same directory reads the settings file for SUMMARY_FILE alone: no other
// setting is needed or logged, no service is contacted, and a missing summary is status 3.
TEST_F(CommandLineTest, StatusContactsNoService) {
  const startuptest::ProcessResult result = startuptest::runProcess(
      LARKBRIDGE_BINARY, {"--status"}, {"SUMMARY_FILE=nothing-here.json"}, directory_.path());
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "larkbridge --status: no summary to read: open nothing-here.json: No such file or directory\n");
  EXPECT_TRUE(services_.requests().empty());
}

// The same directory without an argument is a run: it reads the file and logs in, which
// shows that the cases above would have seen a setting read or a request.
TEST_F(CommandLineTest, WithoutAnArgumentTheSameDirectoryRuns) {
  const startuptest::ProcessResult result = larkbridge({});
  EXPECT_EQ(result.exitStatus, 1);  // the fake services answer nothing: the login fails
  EXPECT_NE(result.out.find("[FTAL]"), std::string::npos) << result.out;
  ASSERT_FALSE(services_.requests().empty());
  EXPECT_EQ(services_.requests().front().path, "/services/Soap/u/51.0");
}

}  // namespace
