// The dead-man switch: each run pings its start, then its exit status with its counts, however
// it ends; a dry run and a check never ping; a ping that cannot be made is one warning line and
// changes nothing else.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "fakes/fake_server.hpp"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::chrono::seconds kWatchdog{60};
const std::string kCheck = "/ping/5ecret-check-uuid-77aa";

class Pings : public ::testing::Test {
 protected:
  void SetUp() override {
    monitor_.reply("GET", ".*", 200, "OK", "text/plain");
    monitor_.reply("POST", ".*", 200, "OK", "text/plain");
  }

  std::map<std::string, std::string> environment(std::map<std::string, std::string> changes = {}) const {
    auto env = sandbox_.environment();
    env["PING_URL"] = monitor_.url() + kCheck;
    for (auto& [name, value] : changes) env[name] = value;
    return env;
  }

  // The pings the monitor received, as "METHOD path".
  std::vector<std::string> pings() const {
    std::vector<std::string> out;
    for (const auto& r : monitor_.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  e2e::Sandbox sandbox_{{"--quiet"}};
  fakes::FakeServer monitor_{0};
};

TEST_F(Pings, EachEndOfARunPingsItsExitStatusAfterItsStart) {
  static const struct {
    const char* name;
    std::map<std::string, std::string> changes;
    bool interrupt;
    int status;
    const char* said;  // in the end ping's body
  } cases[] = {
      {"ok", {}, false, 0, "larkbridge 1.0.0: ok after "},
      {"fatal", {{"SALESFORCE_PWD", "a-wrong-5ecret"}}, false, 1, "Failed login to salesforce : "},
      {"interrupted", {}, true, 128 + SIGTERM, "Interrupted by SIGTERM after "},
  };
  std::int64_t held = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    monitor_.clearRequests();
    e2e::RunResult result;
    if (c.interrupt) {
      sandbox_.setFaults(
          json::array({{{"endpoint", "atera.customers.list"}, {"mode", "hold"}, {"count", 1}}}));
      e2e::WorkDir work;
      e2e::LarkbridgeProcess run(environment(c.changes), work.path());
      ++held;
      ASSERT_EQ(sandbox_.waitHeld(held), held);
      run.signal(SIGTERM);
      sandbox_.release();
      result = run.waitWithin(kWatchdog);
      sandbox_.setFaults(json::array());
    } else {
      result = e2e::runLarkbridgeWithin(environment(c.changes), kWatchdog);
    }
    EXPECT_EQ(result.exitStatus, c.status) << result.out;
    EXPECT_THAT(e2e::logLines(result.out, "[WARN]"), IsEmpty()) << result.out;
    EXPECT_THAT(pings(),
                ElementsAre("GET " + kCheck + "/start", "POST " + kCheck + "/" + std::to_string(c.status)));
    const auto requests = monitor_.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string body = requests[1].body;
    EXPECT_THAT(body, HasSubstr(c.said));
    EXPECT_THAT(body, HasSubstr("exit status " + std::to_string(c.status) + "\n"));
    EXPECT_THAT(body, HasSubstr("\ncustomers "));
    EXPECT_THAT(requests[1].header("Content-Type"), StartsWith("text/plain"));
    EXPECT_THAT(e2e::leakedSecrets(body + result.out + result.err, sandbox_.secrets(), sandbox_.state()),
                IsEmpty());
    EXPECT_EQ((result.out + result.err).find("5ecret-check"), std::string::npos);
  }
}

// An address with a query keeps it: each ping's segment goes at the end of the path.
TEST_F(Pings, ASegmentGoesBeforeTheAddresssQuery) {
  const e2e::RunResult result = e2e::runLarkbridgeWithin(
      environment({{"PING_URL", monitor_.url() + kCheck + "?rid=5ecret-run"}}), kWatchdog);
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_THAT(pings(),
              ElementsAre("GET " + kCheck + "/start?rid=5ecret-run", "POST " + kCheck + "/0?rid=5ecret-run"));
}

TEST_F(Pings, ADryRunAndACheckNeverPing) {
  for (const char* argument : {"--dry-run", "--check"}) {
    const e2e::RunResult result = e2e::runLarkbridgeWithin(environment(), kWatchdog, "", {argument});
    EXPECT_EQ(result.exitStatus, 0) << argument << "\n" << result.out << result.err;
  }
  EXPECT_THAT(pings(), IsEmpty());
}

// A monitor that takes the connection and never answers: each ping is given up within its
// limit (here HTTP_TIMEOUT's), said in one warning line, and the run ends as it would have.
TEST_F(Pings, AMonitorThatNeverAnswersCostsAWarningAndNothingElse) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 16), 0);  // connections wait in the backlog, never accepted
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string monitor = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  const e2e::RunResult result = e2e::runLarkbridgeWithin(
      environment({{"PING_URL", monitor + kCheck}, {"HTTP_TIMEOUT", "0.5"}}), kWatchdog);
  ::close(listener);
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_THAT(e2e::logLines(result.out, "[WARN]"),
              ElementsAre(StartsWith("Ping start to '" + monitor + "' failed: "),
                          StartsWith("Ping 0 to '" + monitor + "' failed: ")));
  EXPECT_EQ(result.out.find("5ecret-check"), std::string::npos);
  EXPECT_THAT(e2e::logLines(result.out, "[INFO]").back(), StartsWith("Ended in "));
}

}  // namespace
