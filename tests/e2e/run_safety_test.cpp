// Runs that must never leave a duplicate behind, never hang for ever and always name what
// failed: two runs at once, a run stopped by a signal or by its time limits, a link that
// cannot be read, a creation whose answer is lost. Each test watches the real binary against
// the sandbox, with a watchdog on every run.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "e2e/harness.hpp"

namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::chrono::seconds kWatchdog{60};

const std::string kAlpha = "001SAFE00000000001";  // client, linked to customer 21
const std::string kBeta = "001SAFE00000000002";   // client, linked to customer 22
const std::string kGamma = "001SAFE00000000003";  // client, new: its customer is created

const std::string kAnne = "003SAFE00000000001";   // Alpha, linked to Atera contact 201
const std::string kBruno = "003SAFE00000000002";  // Alpha, new
const std::string kDup = "003SAFE00000000003";    // Beta: two unlinked Atera contacts share its address
const std::string kEve = "003SAFE00000000004";    // Beta: one unlinked Atera contact has its address
const std::string kFanny = "003SAFE00000000005";  // Gamma, new

// Seven devices of Alpha's customer seen an hour ago: two batches of upserts (5 and 2).
json agents() {
  const std::string modified = e2e::timeAgo(std::chrono::hours(1));
  json list = json::array();
  for (int n = 1; n <= 7; ++n) {
    const std::string guid = "guid-safe-" + std::to_string(n);
    list.push_back({{"AgentID", 7000 + n},
                    {"CustomerID", 21},
                    {"DeviceGuid", guid},
                    {"MachineName", "PC-" + guid},
                    {"Modified", modified}});
  }
  return list;
}

json dataSet() {
  json accounts = json::array({
      {{"Id", kAlpha}, {"Name", "Alpha"}, {"Type", "Client"}},
      {{"Id", kBeta}, {"Name", "Beta"}, {"Type", "Client"}},
      {{"Id", kGamma}, {"Name", "Gamma"}, {"Type", "Client"}},
  });
  json sfContacts = json::array({
      {{"Id", kAnne},
       {"FirstName", "Anne"},
       {"LastName", "A"},
       {"Email", "anne@example.com"},
       {"AccountId", kAlpha}},
      {{"Id", kBruno},
       {"FirstName", "Bruno"},
       {"LastName", "B"},
       {"Email", "bruno@example.com"},
       {"AccountId", kAlpha}},
      {{"Id", kDup},
       {"FirstName", "Dup"},
       {"LastName", "D"},
       {"Email", "dup@example.com"},
       {"AccountId", kBeta}},
      {{"Id", kEve},
       {"FirstName", "Eve"},
       {"LastName", "E"},
       {"Email", "eve@example.com"},
       {"AccountId", kBeta}},
      {{"Id", kFanny},
       {"FirstName", "Fanny"},
       {"LastName", "F"},
       {"Email", "fanny@example.com"},
       {"AccountId", kGamma}},
  });
  json customers = json::array({
      {{"CustomerID", 21}, {"CustomerName", "Alpha"}, {"BusinessNumber", kAlpha}},
      {{"CustomerID", 22}, {"CustomerName", "Beta"}, {"BusinessNumber", kBeta}},
  });
  json ateraContacts = json::array({
      {{"EndUserID", 201}, {"CustomerID", 21}, {"Firstname", "Anne"}, {"Email", "anne@example.com"}},
      {{"EndUserID", 221}, {"CustomerID", 22}, {"Firstname", "Dup"}, {"Email", "DUP@example.com"}},
      {{"EndUserID", 222}, {"CustomerID", 22}, {"Firstname", "Dup"}, {"Email", " dup@example.com "}},
      {{"EndUserID", 223}, {"CustomerID", 22}, {"Firstname", "Eve"}, {"Email", " Eve@Example.COM"}},
  });
  json links = json::array({{{"EndUserID", 201}, {"SalesforceID", kAnne}, {"Id", "9201"}}});
  return {{"atera",
           {{"customers", customers}, {"contacts", ateraContacts}, {"links", links}, {"agents", agents()}}},
          {"salesforce", {{"accounts", accounts}, {"contacts", sfContacts}, {"assets", json::array()}}}};
}

class RunSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = std::make_unique<e2e::Sandbox>(
        std::vector<std::string>{"--data", e2e::writeDataSet(work_, dataSet()), "--quiet"});
  }

  std::map<std::string, std::string> environment(std::map<std::string, std::string> changes = {}) const {
    auto env = sandbox_->environment();
    for (auto& [k, v] : changes) env[k] = v;
    return env;
  }
  e2e::RunResult runOnce(std::map<std::string, std::string> changes = {}) {
    e2e::RunResult result = e2e::runLarkbridgeWithin(environment(std::move(changes)), kWatchdog);
    EXPECT_FALSE(result.timedOut) << result.out;
    EXPECT_THAT(e2e::leakedSecrets(result.out + result.err, sandbox_->secrets(), sandbox_->state()),
                IsEmpty());
    return result;
  }
  // Waits for a background run and checks that nothing secret reached its output.
  e2e::RunResult finish(e2e::LarkbridgeProcess& process) {
    e2e::RunResult result = process.waitWithin(kWatchdog);
    EXPECT_FALSE(result.timedOut) << result.out;
    EXPECT_THAT(e2e::leakedSecrets(result.out + result.err, sandbox_->secrets(), sandbox_->state()),
                IsEmpty());
    return result;
  }
  std::int64_t requests(const std::string& kind) const {
    return sandbox_->stats()["requests"][kind].get<std::int64_t>();
  }
  std::string lastTitle() const {
    return sandbox_->state()["teams"]["messages"].back()["title"].get<std::string>();
  }

  // What must hold after any sequence of runs: one customer per account, and every
  // Salesforce contact that has an Atera contact has exactly one, found through its link.
  void expectNoDuplicate() const {
    const json state = sandbox_->state();
    std::map<std::string, int> perAccount;
    for (const auto& customer : state["atera"]["customers"])
      ++perAccount[customer["BusinessNumber"].get<std::string>()];
    for (const auto& [account, count] : perAccount) EXPECT_EQ(count, 1) << "customers of " << account;
    EXPECT_EQ(perAccount.size(), 3u) << state["atera"]["customers"].dump();
    std::map<std::string, int> perContact;
    for (const auto& link : state["atera"]["links"]) ++perContact[link["SalesforceID"].get<std::string>()];
    for (const auto& [contact, count] : perContact) EXPECT_EQ(count, 1) << "links to " << contact;
    // Per e-mail address (the sandbox's data keeps them as written): Anne, Bruno, Eve and
    // Fanny once each; Dup's two unlinked contacts stay as they were.
    std::map<std::string, int> perAddress;
    for (const auto& contact : state["atera"]["contacts"]) {
      std::string email = contact["Email"].get<std::string>();
      for (char& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      email.erase(0, email.find_first_not_of(' '));
      email.erase(email.find_last_not_of(' ') + 1);
      ++perAddress[email];
    }
    EXPECT_EQ(perAddress["anne@example.com"], 1);
    EXPECT_EQ(perAddress["bruno@example.com"], 1);
    EXPECT_EQ(perAddress["eve@example.com"], 1);
    EXPECT_EQ(perAddress["fanny@example.com"], 1);
    EXPECT_EQ(perAddress["dup@example.com"], 2);
  }

  e2e::WorkDir work_;
  std::unique_ptr<e2e::Sandbox> sandbox_;
};

TEST_F(RunSafety, CleanRunAdoptsByAddressRefusesAmbiguityAndNamesIt) {
  e2e::RunResult first = runOnce();
  ASSERT_EQ(first.exitStatus, 0) << first.out;
  // Eve's address matches one unlinked contact of her customer, whatever its case and blanks.
  EXPECT_THAT(e2e::logLines(first.out, "[INFO]"),
              Contains("Adopting Atera contact 223 for Salesforce contact " + kEve +
                       " (same e-mail address, no link)"));
  // Dup's matches two: nothing is created, and the candidates are named.
  EXPECT_THAT(e2e::logLines(first.out, "[ERRO]"),
              ::testing::ElementsAre("Failed to write contact for Salesforce contact " + kDup +
                                     ": not created: Atera contacts 221, 222 of customer 22 have its e-mail "
                                     "address and no link"))
      << first.out;
  // Bruno and Fanny only are created.
  EXPECT_EQ(requests("atera.contacts.create"), 2);
  EXPECT_EQ(requests("atera.customers.create"), 1);

  e2e::RunResult second = runOnce();
  ASSERT_EQ(second.exitStatus, 0) << second.out;
  EXPECT_EQ(requests("atera.contacts.create"), 2);
  expectNoDuplicate();
}

TEST_F(RunSafety, RunThatFindsTheLockTakenWritesNothing) {
  // Another run's lock, in the working directory where the lock file is by default.
  const std::string lockPath = work_.path() + "/larkbridge.lock";
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

  e2e::LarkbridgeProcess blocked(environment(), work_.path());
  e2e::RunResult result = finish(blocked);
  ::close(fd);
  EXPECT_EQ(result.exitStatus, 1) << result.out;
  EXPECT_THAT(e2e::logLines(result.out, "[FTAL]"),
              ::testing::ElementsAre("Run not started: the lock file 'larkbridge.lock' is held by another "
                                     "larkbridge run"));
  EXPECT_EQ(sandbox_->stats()["total"], 0) << "not even the login";

  // A lock file that cannot be created stops the run too: it never goes ahead unlocked.
  const std::string unusable = work_.path() + "/no-such-directory/larkbridge.lock";
  e2e::RunResult refused = runOnce({{"LOCK_FILE", unusable}});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_THAT(e2e::logLines(refused.out, "[FTAL]"),
              ::testing::ElementsAre("Run not started: cannot open the lock file '" + unusable +
                                     "': No such file or directory"));
  EXPECT_EQ(sandbox_->stats()["total"], 0);
}

TEST_F(RunSafety, TwoRunsStartedTogetherLeaveOneRecordEach) {
  // The run that gets the lock first is held at its login, so the two surely overlap.
  sandbox_->setFaults(json::array({{{"endpoint", "sf.login"}, {"mode", "hold"}, {"count", 1}}}));
  e2e::LarkbridgeProcess one(environment(), work_.path());
  e2e::LarkbridgeProcess two(environment(), work_.path());
  ASSERT_EQ(sandbox_->waitHeld(1), 1);
  // The other ends on its own, refused by the lock; only then is the first let go, so
  // that the two surely overlapped.
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  while (!one.ended() && !two.ended() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sandbox_->release();
  e2e::RunResult results[2] = {finish(one), finish(two)};
  int completed = 0;
  int refused = 0;
  for (const auto& r : results) {
    ASSERT_FALSE(r.timedOut) << r.out;
    if (r.exitStatus == 0) ++completed;
    if (r.exitStatus == 1) {
      EXPECT_THAT(e2e::logLines(r.out, "[FTAL]"),
                  ::testing::ElementsAre(
                      "Run not started: the lock file 'larkbridge.lock' is held by another larkbridge run"));
      ++refused;
    }
  }
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(requests("sf.login"), 1) << "the refused run never logged in";
  expectNoDuplicate();
}

TEST_F(RunSafety, SigtermDuringAContactWriteFinishesItStopsAndANextRunDuplicatesNothing) {
  // The first contact creation is held until the signal has arrived.
  sandbox_->setFaults(json::array({{{"endpoint", "atera.contacts.create"}, {"mode", "hold"}, {"count", 1}}}));
  e2e::LarkbridgeProcess process(environment(), work_.path());
  ASSERT_EQ(sandbox_->waitHeld(1), 1);
  process.signal(SIGTERM);
  sandbox_->release();
  e2e::RunResult stopped = finish(process);
  ASSERT_FALSE(stopped.timedOut) << stopped.out;
  EXPECT_EQ(stopped.exitStatus, 128 + SIGTERM) << stopped.out;
  const auto errors = e2e::logLines(stopped.out, "[ERRO]");
  ASSERT_FALSE(errors.empty()) << stopped.out;
  EXPECT_THAT(errors.back(), StartsWith("Interrupted by SIGTERM after "));
  EXPECT_THAT(stopped.out, ::testing::Not(HasSubstr("Ended in")));
  EXPECT_EQ(lastTitle(), "Résumé pour la tâche larkbridge (interrompue par SIGTERM)");
  // The record in hand was finished, link included; nothing was started after it.
  EXPECT_EQ(requests("atera.contacts.create"), 1);
  EXPECT_EQ(requests("atera.link.write"),
            requests("atera.contacts.create") + requests("atera.contacts.update"));
  EXPECT_EQ(requests("sf.upsert") + requests("atera.agents.list"), 0);

  sandbox_->setFaults(json::array());
  e2e::RunResult next = runOnce();
  ASSERT_EQ(next.exitStatus, 0) << next.out;
  EXPECT_EQ(requests("atera.contacts.create"), 2) << "Bruno and Fanny, once each";
  expectNoDuplicate();
}

TEST_F(RunSafety, SigtermDuringAnAssetBatchFinishesTheBatchAndStartsNoOther) {
  sandbox_->setFaults(json::array({{{"endpoint", "sf.upsert"}, {"mode", "hold"}, {"count", 1}}}));
  e2e::LarkbridgeProcess process(environment(), work_.path());
  ASSERT_EQ(sandbox_->waitHeld(1), 1);
  process.signal(SIGTERM);
  sandbox_->release();
  e2e::RunResult stopped = finish(process);
  EXPECT_EQ(stopped.exitStatus, 128 + SIGTERM) << stopped.out;
  // The first batch of five went out whole and was answered; the second never started.
  EXPECT_EQ(requests("sf.upsert"), 5);
  EXPECT_EQ(sandbox_->state()["salesforce"]["assets"].size(), 5u);
  EXPECT_EQ(lastTitle(), "Résumé pour la tâche larkbridge (interrompue par SIGTERM)");
}

TEST_F(RunSafety, SecondSignalAbortsTheRequestInFlightAndTheLostCreationIsAdoptedNextRun) {
  sandbox_->setFaults(json::array({{{"endpoint", "atera.contacts.create"}, {"mode", "hold"}, {"count", 1}}}));
  e2e::LarkbridgeProcess process(environment(), work_.path());
  ASSERT_EQ(sandbox_->waitHeld(1), 1);
  process.signal(SIGINT);
  process.signal(SIGTERM);
  e2e::RunResult stopped = finish(process);
  ASSERT_FALSE(stopped.timedOut) << stopped.out;
  // The first signal names the interruption; the aborted write is a failure with its id.
  EXPECT_EQ(stopped.exitStatus, 128 + SIGINT) << stopped.out;
  const auto errors = e2e::logLines(stopped.out, "[ERRO]");
  EXPECT_THAT(errors, Contains(AllOf(StartsWith("Failed to write contact for Salesforce contact 003SAFE"),
                                     HasSubstr("POST request to 'contacts': request aborted"))))
      << stopped.out;
  EXPECT_THAT(errors.back(), StartsWith("Interrupted by SIGINT after "));
  EXPECT_EQ(lastTitle(), "Résumé pour la tâche larkbridge (interrompue par SIGINT)");

  // Atera still creates the contact once the request goes on: its answer never arrives, so it
  // has no link. The next run finds it by its address instead of creating it again.
  sandbox_->release();
  sandbox_->setFaults(json::array());
  e2e::RunResult next = runOnce();
  ASSERT_EQ(next.exitStatus, 0) << next.out;
  EXPECT_THAT(e2e::logLines(next.out, "[INFO]"), Contains(StartsWith("Adopting Atera contact ")));
  expectNoDuplicate();
}

TEST_F(RunSafety, LostCreationAnswerIsAdoptedByAddressNextRun) {
  // Atera creates Bruno's contact, then the connection drops in the middle of its answer.
  sandbox_->setFaults(json::array({{{"endpoint", "atera.contacts.create"},
                                    {"mode", "close"},
                                    {"match", "bruno@example.com"},
                                    {"count", 1}}}));
  e2e::RunResult first = runOnce();
  ASSERT_EQ(first.exitStatus, 0) << first.out;
  EXPECT_THAT(e2e::logLines(first.out, "[ERRO]"),
              Contains(StartsWith("Failed to write contact for Salesforce contact " + kBruno +
                                  ": reading POST request to 'contacts': ")))
      << first.out;

  sandbox_->setFaults(json::array());
  const std::int64_t created = requests("atera.contacts.create");
  e2e::RunResult second = runOnce();
  ASSERT_EQ(second.exitStatus, 0) << second.out;
  EXPECT_THAT(e2e::logLines(second.out, "[INFO]"),
              Contains(AllOf(StartsWith("Adopting Atera contact "), HasSubstr(kBruno))));
  EXPECT_EQ(requests("atera.contacts.create"), created);
  expectNoDuplicate();
}

TEST_F(RunSafety, UnreadableLinkBlocksCreationsForItsCustomerOnly) {
  // Anne's link read fails with 500 (final: a 429 would be waited out and sent again): she
  // cannot be told apart from a new contact.
  sandbox_->setFaults(json::array({{{"endpoint", "atera.link.read"},
                                    {"mode", "status"},
                                    {"status", 500},
                                    {"match", "contactfield/201/"},
                                    {"count", 1}}}));
  e2e::RunResult first = runOnce();
  ASSERT_EQ(first.exitStatus, 0) << first.out;
  const std::string reason = ": not created: the link of Atera contact 201 of customer 21 could not be read";
  const auto errors = e2e::logLines(first.out, "[ERRO]");
  EXPECT_THAT(errors, Contains("Failed to write contact for Salesforce contact " + kAnne + reason))
      << first.out;
  EXPECT_THAT(errors, Contains("Failed to write contact for Salesforce contact " + kBruno + reason))
      << first.out;
  // Only Fanny, of another customer, is created.
  EXPECT_EQ(requests("atera.contacts.create"), 1);

  sandbox_->setFaults(json::array());
  e2e::RunResult second = runOnce();
  ASSERT_EQ(second.exitStatus, 0) << second.out;
  expectNoDuplicate();
}

TEST_F(RunSafety, SignalDuringStartUpEndsTheProcessAtOnce) {
  // Start-up has written nothing: a hanging login is given up without a report.
  sandbox_->setFaults(json::array({{{"endpoint", "sf.login"}, {"mode", "hold"}}}));
  e2e::LarkbridgeProcess process(environment(), work_.path());
  ASSERT_EQ(sandbox_->waitHeld(1), 1);
  process.signal(SIGHUP);
  e2e::RunResult stopped = finish(process);
  ASSERT_FALSE(stopped.timedOut) << stopped.out;
  EXPECT_EQ(stopped.exitStatus, 128 + SIGHUP) << stopped.out;
  EXPECT_THAT(e2e::logLines(stopped.out, "[ERRO]"),
              ::testing::ElementsAre(StartsWith("Interrupted by SIGHUP after ")));
  EXPECT_EQ(requests("teams.post"), 0);
}

TEST_F(RunSafety, HttpTimeoutEndsARunAgainstAServiceThatNeverAnswers) {
  sandbox_->setFaults(json::array({{{"endpoint", "sf.login"}, {"mode", "hold"}}}));
  // The login is safe to repeat: a time-out sends it once more (RETRIES=1), then the run ends.
  e2e::RunResult result = runOnce({{"HTTP_TIMEOUT", "1"}, {"RETRIES", "1"}});
  EXPECT_EQ(result.exitStatus, 1) << result.out;
  EXPECT_THAT(result.out, HasSubstr("Failed login to salesforce : "));
  EXPECT_THAT(result.out, HasSubstr("Timeout was reached"));
  EXPECT_EQ(requests("sf.login"), 2);
}

TEST_F(RunSafety, RunTimeoutStopsTheRunAfterTheRecordInHandAndSendsTheReport) {
  // A creation that never answers; the request's own limit ends it after the run's has passed.
  sandbox_->setFaults(json::array({{{"endpoint", "atera.contacts.create"}, {"mode", "hold"}}}));
  e2e::RunResult result = runOnce({{"HTTP_TIMEOUT", "3"}, {"RUN_TIMEOUT", "1.5"}});
  EXPECT_EQ(result.exitStatus, 1) << result.out;
  EXPECT_THAT(e2e::logLines(result.out, "[FTAL]"),
              ::testing::ElementsAre(StartsWith("Run timeout of 1.5s reached after ")))
      << result.out;
  EXPECT_THAT(e2e::logLines(result.out, "[ERRO]"),
              Contains(AllOf(StartsWith("Failed to write contact for Salesforce contact 003SAFE"),
                             HasSubstr("Timeout was reached"))))
      << result.out;
  EXPECT_EQ(requests("atera.contacts.create"), 1);
  EXPECT_EQ(lastTitle(), "Résumé pour la tâche larkbridge (interrompue : délai d'exécution dépassé)");
}

TEST_F(RunSafety, RunTimeoutReachedDuringStartUpEndsTheProcess) {
  sandbox_->setFaults(json::array({{{"endpoint", "sf.login"}, {"mode", "hold"}}}));
  e2e::RunResult result = runOnce({{"RUN_TIMEOUT", "1"}});
  EXPECT_EQ(result.exitStatus, 1) << result.out;
  EXPECT_THAT(e2e::logLines(result.out, "[FTAL]"),
              ::testing::ElementsAre(StartsWith("Run timeout of 1s reached after ")))
      << result.out;
  EXPECT_EQ(requests("teams.post"), 0);
}

TEST_F(RunSafety, InvalidTimeLimitsEndStartUpNamingTheVariable) {
  for (const char* name : {"HTTP_TIMEOUT", "RUN_TIMEOUT"}) {
    for (const char* value : {"-1", "soon", "1.2345", "1e3"}) {
      e2e::RunResult result = runOnce({{name, value}});
      EXPECT_EQ(result.exitStatus, 1) << name << "=" << value;
      EXPECT_THAT(e2e::logLines(result.out, "[FTAL]"),
                  ::testing::ElementsAre(std::string("Environment variable '") + name +
                                         "' must be a number of seconds (0 or empty for no limit)"))
          << name << "=" << value;
    }
  }
  EXPECT_EQ(sandbox_->stats()["total"], 0);
}

}  // namespace
