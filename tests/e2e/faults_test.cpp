// Misbehaving services: every fault mode of the sandbox on every endpoint, one run each,
// checked against what the operator is promised. The three initial reads and the login end
// the run with their fatal message and nothing written; a single record's failure is
// counted or logged and the run goes on to its report. No run crashes, hangs or leaves a
// broken line in the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/fault_cases.hpp"
#include "e2e/harness.hpp"

namespace {

using e2e::Effect;
using e2e::FaultCase;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::chrono::seconds kWatchdog{120};

// The counters of the report the sandbox received, by their French labels.
struct ReportCounters {
  std::int64_t assetsTotal = -1, assetsSuccess = -1, assetsErrors = -1;
  std::int64_t customersTotal = -1, customersSuccess = -1, customersErrors = -1;
  std::int64_t contactsTotal = -1, contactsSuccess = -1, contactsErrors = -1;
};

std::int64_t counter(const std::string& text, const std::string& label) {
  const std::regex pattern(label + " : <b>(-?[0-9]+)</b>");
  std::smatch match;
  return std::regex_search(text, match, pattern) ? std::stoll(match[1].str()) : -1;
}

ReportCounters countersOf(const std::string& text) {
  return {
      counter(text, "Assets au total dans Atera"),        counter(text, "Assets en succès dans Salesforce"),
      counter(text, "Assets en erreur dans Salesforce"),  counter(text, "Customers au total dans Salesforce"),
      counter(text, "Customers en succès dans Atera"),    counter(text, "Customers en erreur dans Atera"),
      counter(text, "Contacts au total dans Salesforce"), counter(text, "Contacts en succès dans Atera"),
      counter(text, "Contacts en erreur dans Atera")};
}

// What the demo data gives when nothing goes wrong: 12 devices at linked customers (4 of
// them stale, counted as successes), 5 client accounts, 12 contacts of client accounts.
constexpr std::int64_t kDemoAssets = 12, kDemoCustomers = 5, kDemoContacts = 12;

// Lines of the log that are not whole log lines. A message that holds a line feed goes on
// over the next line; the program has three such messages, and their continuation must
// have its expected shape.
std::vector<std::string> brokenLines(const std::string& out) {
  static const std::regex kLine(R"(^\[(FTAL|ERRO|WARN|INFO|DBUG)\] \d{4}/\d{2}/\d{2} \d{2}:\d{2} (.*)$)");
  static const std::regex kTeamsStatus(R"(code de retour HTTP : [0-9]+$)");
  enum class Next { Line, AgentRecord, LoginCause, EmptyLine } next = Next::Line;
  std::vector<std::string> broken;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const Next expected = next;
    next = Next::Line;
    switch (expected) {
      case Next::AgentRecord:
        if (!line.starts_with("{MachineID:") || !line.ends_with("}")) broken.push_back(line);
        continue;
      case Next::LoginCause:
        if (line.empty()) broken.push_back("(an empty login cause)");
        continue;
      case Next::EmptyLine:
        if (!line.empty()) broken.push_back(line);
        continue;
      case Next::Line:
        break;
    }
    std::smatch match;
    if (!std::regex_match(line, match, kLine)) {
      broken.push_back(line);
      continue;
    }
    const std::string message = match[2].str();
    if (message.ends_with("failed upsert for")) next = Next::AgentRecord;
    if (message.ends_with("connexion impossible à salesforce :")) next = Next::LoginCause;
    if (std::regex_search(message, kTeamsStatus)) next = Next::EmptyLine;
  }
  if (next != Next::Line) broken.push_back("(a message cut before its continuation)");
  if (!out.empty() && !out.ends_with('\n')) broken.push_back("(no final line break)");
  return broken;
}

// A sanitizer build reports on standard error; any report fails the run.
bool hasSanitizerReport(const std::string& err) {
  for (const char* marker : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:"}) {
    if (err.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::string describe(const FaultCase& c, const e2e::RunResult& run) {
  return c.name + " " + c.rule.dump() + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
}

class FaultRun : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    const FaultCase& c = GetParam();
    std::vector<std::string> args = {"--quiet"};
    args.insert(args.end(), c.sandboxArgs.begin(), c.sandboxArgs.end());
    sandbox_ = std::make_unique<e2e::Sandbox>(args);
    sandbox_->setFaults(nlohmann::json::array({c.rule}));
    // Every answer final: what a spoiled answer does to a run once the tries are spent
    // (the retries themselves have tests of their own).
    auto environment = sandbox_->environment();
    environment["RETRIES"] = "0";
    run_ = c.mode == "hold" ? e2e::runLarkbridgeThroughHold(*sandbox_, environment, kWatchdog)
                            : e2e::runLarkbridgeWithin(environment, kWatchdog);
    state_ = sandbox_->state();
  }

  // The report the sandbox received, or nullopt.
  std::optional<ReportCounters> report() const {
    const auto& messages = state_["teams"]["messages"];
    if (messages.size() != 1 || !messages[0].contains("text")) return std::nullopt;
    return countersOf(messages[0]["text"].get<std::string>());
  }

  // Every count of the report adds up, and the run ended with its "Ended in" line.
  void expectRunWentOn(const std::string& context) const {
    EXPECT_EQ(run_.exitStatus, 0) << context;
    EXPECT_THAT(e2e::logLines(run_.out, "[FTAL]"), IsEmpty()) << context;
    const auto info = e2e::logLines(run_.out, "[INFO]");
    ASSERT_FALSE(info.empty()) << context;
    EXPECT_THAT(info.back(), StartsWith("Ended in ")) << context;
  }

  void expectReportAddsUp(const ReportCounters& r, const std::string& context) const {
    EXPECT_EQ(r.assetsTotal, r.assetsSuccess + r.assetsErrors) << context;
    EXPECT_EQ(r.customersTotal, r.customersSuccess + r.customersErrors) << context;
    EXPECT_EQ(r.contactsTotal, r.contactsSuccess + r.contactsErrors) << context;
    EXPECT_EQ(r.customersTotal, kDemoCustomers) << context;
  }

  std::unique_ptr<e2e::Sandbox> sandbox_;
  e2e::RunResult run_;
  nlohmann::json state_;
};

TEST_P(FaultRun, KeepsThePromiseForTheFault) {
  const FaultCase& c = GetParam();
  const std::string context = describe(c, run_);

  // Whatever the fault: no crash, no hang, no sanitizer report, no broken line.
  ASSERT_FALSE(run_.timedOut) << context;
  ASSERT_TRUE(run_.exitStatus == 0 || run_.exitStatus == 1) << "exit status " << run_.exitStatus << "\n"
                                                            << context;
  EXPECT_FALSE(hasSanitizerReport(run_.err)) << context;
  EXPECT_THAT(brokenLines(run_.out), IsEmpty()) << context;

  const auto errors = e2e::logLines(run_.out, "[ERRO]");
  const auto warnings = e2e::logLines(run_.out, "[WARN]");

  if (c.effect == Effect::Fatal) {
    EXPECT_EQ(run_.exitStatus, 1) << context;
    const auto fatal = e2e::logLines(run_.out, "[FTAL]");
    ASSERT_EQ(fatal.size(), 1u) << context;
    EXPECT_THAT(fatal[0], StartsWith(c.fatalMessage)) << context;
    // The message names its cause, on the fatal line or (for the login) the line after it.
    const std::string fromFatal = run_.out.substr(run_.out.find("[FTAL]"));
    const std::string cause = fromFatal.substr(fromFatal.find(c.fatalMessage) + c.fatalMessage.size());
    EXPECT_NE(cause.find_first_not_of(" \n"), std::string::npos) << "no cause\n" << context;
    EXPECT_EQ(run_.out.find("Ended in"), std::string::npos) << context;
    // Nothing written anywhere, no report.
    for (const auto& [change, count] : state_["changes"].items()) {
      if (change == "salesforce.assets.notSent") continue;  // counts devices not written
      EXPECT_EQ(count.get<std::int64_t>(), 0) << change << "\n" << context;
    }
    EXPECT_EQ(state_["changes"]["teams.reports.received"], 0) << context;
    return;
  }

  if (c.effect == Effect::ReportRefused) {
    expectRunWentOn(context);
    ASSERT_FALSE(errors.empty()) << context;
    EXPECT_EQ(errors.back(), "Failed sending report to teams") << context;
    if (c.mode == "status" || c.mode == "echo") {
      const std::string statusLine = "Erreur pour la requete POST vers '" + sandbox_->url() +
                                     "' code de retour HTTP : " + std::to_string(c.rule["status"].get<int>());
      EXPECT_EQ(errors.front(), statusLine) << context;
    }
    if (c.mode == "echo") {
      // The answer repeated the webhook's address: it shows without its path and query.
      ASSERT_EQ(errors.size(), 3u) << context;
      EXPECT_EQ(errors[1], "echo: POST [redacted]") << context;
      const e2e::Secrets secrets;
      for (const std::string& part : {secrets.webhookPath, secrets.webhookQuery, std::string("webhookb2"),
                                      std::string("IncomingWebhook"), std::string("hook-5ecret-path"),
                                      std::string("/77aa"), std::string("sig=")}) {
        EXPECT_EQ(run_.out.find(part), std::string::npos) << part << "\n" << context;
        EXPECT_EQ(run_.err.find(part), std::string::npos) << part << "\n" << context;
      }
    }
    return;
  }

  expectRunWentOn(context);
  const std::optional<ReportCounters> r = report();
  ASSERT_TRUE(r.has_value()) << context;
  expectReportAddsUp(*r, context);

  switch (c.effect) {
    case Effect::SessionRenewed:
      EXPECT_EQ(sandbox_->stats()["requests"]["sf.login"], 2) << context;
      [[fallthrough]];
    case Effect::None:
      if (c.mode == "hold") {
        EXPECT_EQ(sandbox_->waitHeld(1, std::chrono::seconds(0)), 1) << "the request was never held\n"
                                                                     << context;
      }
      EXPECT_THAT(errors, IsEmpty()) << context;
      EXPECT_THAT(warnings, IsEmpty()) << context;
      EXPECT_EQ(r->assetsTotal, kDemoAssets) << context;
      EXPECT_EQ(r->assetsErrors, 0) << context;
      EXPECT_EQ(r->customersErrors, 0) << context;
      EXPECT_EQ(r->contactsTotal, kDemoContacts) << context;
      EXPECT_EQ(r->contactsErrors, 0) << context;
      break;
    case Effect::CustomerError:
      EXPECT_EQ(r->customersErrors, 1) << context;
      // The failed write names its account; a customer that could not be created leaves its
      // contacts without a customer, and each of those failures names its contact.
      ASSERT_FALSE(errors.empty()) << context;
      EXPECT_THAT(errors[0], StartsWith("Failed to write customer for Salesforce account 001")) << context;
      for (std::size_t i = 1; i < errors.size(); ++i) {
        EXPECT_THAT(errors[i], StartsWith("Failed to write contact for Salesforce contact 003")) << context;
      }
      EXPECT_EQ(static_cast<std::int64_t>(errors.size()), 1 + r->contactsErrors) << context;
      EXPECT_EQ(r->contactsTotal, kDemoContacts) << "the account's contacts are still written\n" << context;
      EXPECT_EQ(r->assetsTotal, kDemoAssets) << context;
      break;
    case Effect::ContactError:
      EXPECT_EQ(r->contactsErrors, 1) << context;
      ASSERT_EQ(errors.size(), 1u) << context;
      EXPECT_THAT(errors[0], StartsWith("Failed to write contact for Salesforce contact 003")) << context;
      // A link is written to a contact that has its Atera number, a new one included.
      if (c.rule["endpoint"] == "atera.link.write") {
        EXPECT_THAT(errors[0], ::testing::ContainsRegex("\\(Atera contact [1-9][0-9]*\\): ")) << context;
      }
      EXPECT_EQ(r->contactsTotal, kDemoContacts) << context;
      EXPECT_EQ(r->customersErrors, 0) << context;
      break;
    case Effect::LinkWarning:
      ASSERT_EQ(warnings.size(), 1u) << context;
      EXPECT_THAT(warnings[0],
                  StartsWith(c.bodySpoiled ? "error unmarshalling custom field 'SalesforceID' for contact '"
                                           : "error getting custom field 'SalesforceID' for contact '"))
          << context;
      // No contact is created for the customer of the contact whose link is unknown: each
      // one left out is an error that says why.
      for (const std::string& error : errors) {
        EXPECT_THAT(error, StartsWith("Failed to write contact for Salesforce contact 003")) << context;
        EXPECT_THAT(error, ::testing::EndsWith("could not be read")) << context;
      }
      EXPECT_EQ(r->contactsErrors, static_cast<std::int64_t>(errors.size())) << context;
      EXPECT_EQ(r->contactsTotal, kDemoContacts) << context;
      break;
    case Effect::ContactQueryError:
      ASSERT_EQ(errors.size(), 1u) << context;
      EXPECT_THAT(errors[0],
                  StartsWith("failed querying Salesforce Contact with query 'SELECT Id, FirstName, LastName, "
                             "Title, Email, Phone, MobilePhone, AccountId FROM Contact WHERE AccountId = '"))
          << context;
      EXPECT_LE(r->contactsTotal, kDemoContacts) << context;
      EXPECT_EQ(r->contactsErrors, 0) << context;
      break;
    case Effect::AgentsError: {
      ASSERT_EQ(errors.size(), 1u) << context;
      const std::string expected = c.mode == "status" || c.mode == "echo" ? "request to 'agents/customer/"
                                   : c.bodySpoiled                        ? "unmarshalling agents list: "
                                                   : "reading GET request to 'agents/customer/";
      EXPECT_THAT(errors[0], StartsWith(expected)) << context;
      EXPECT_LT(r->assetsTotal, kDemoAssets) << "the customer's agents are neither written nor counted\n"
                                             << context;
      break;
    }
    case Effect::AssetError:
      EXPECT_EQ(r->assetsTotal, kDemoAssets) << context;
      EXPECT_EQ(r->assetsErrors, 1) << context;
      // The agent, then one line naming its device with Salesforce's error.
      ASSERT_EQ(errors.size(), 2u) << context;
      EXPECT_EQ(errors[0], "failed upsert for") << context;
      EXPECT_THAT(errors[1], StartsWith(std::string("Failed to write asset for device ") +
                                        e2e::detail::kCreatedDevice + ": "))
          << context;
      EXPECT_NE(run_.out.find(std::string("DeviceGUID:") + e2e::detail::kCreatedDevice), std::string::npos)
          << context;
      break;
    case Effect::Fatal:
    case Effect::ReportRefused:
      break;
  }
}

// A service's error text holding line breaks and escape sequences can neither forge a log line
// nor reach the terminal raw: it shows escaped, inside the one line that quotes it.
TEST(HostileServiceText, IsEscapedInTheLog) {
  const std::string forged = "[INFO] 2027/01/03 02:00 Ended in 1s";
  e2e::Sandbox sandbox({"--quiet"});
  sandbox.setFaults(nlohmann::json::array({{{"endpoint", "sf.upsert"},
                                            {"mode", "record-error"},
                                            {"match", e2e::detail::kCreatedDevice},
                                            {"message", "locked\n" + forged + "\r\x1b[31mred\x7f"}}}));
  auto environment = sandbox.environment();
  environment["RETRIES"] = "0";
  const e2e::RunResult run = e2e::runLarkbridgeWithin(environment, kWatchdog);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_THAT(brokenLines(run.out), IsEmpty()) << run.out;
  EXPECT_EQ(run.out.find("\n" + forged), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("locked\\n" + forged + "\\r\\x1b[31mred\\x7f"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(EveryEndpointAndMode, FaultRun, ::testing::ValuesIn(e2e::faultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The checker itself must catch what it is there for.
TEST(BrokenLines, FindsPartialAndStrayLines) {
  static const struct {
    const char* log;
    std::size_t broken;
  } cases[] = {
      {"[INFO] 2024/01/02 03:04 Ended in 1s\n", 0},
      {"[ERRO] 2024/01/02 03:04 failed upsert for\n{MachineID:x DeviceGUID:y}\n", 0},
      {"[FTAL] 2024/01/02 03:04 Failed login to salesforce : connexion impossible à salesforce :\ncause\n",
       0},
      {"[ERRO] 2024/01/02 03:04 Erreur pour la requete POST vers 'http://h' code de retour HTTP : 500\n\n",
       0},
      {"[INFO] 2024/01/02 03:04 Ended in 1s", 1},
      {"[INFO] 2024/01/02 03:04 Ended\n[INF", 2},
      {"[ERRO] 2024/01/02 03:04 failed upsert for\n{MachineID:x DeviceG\n", 1},
      {"[ERRO] 2024/01/02 03:04 failed upsert for\n", 1},
      {"stray text\n", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(brokenLines(c.log).size(), c.broken) << c.log;
}

}  // namespace
