// A creation whose answer is lost: the service applies it, then the connection closes or
// resets before any byte of the answer. The creation is sent once, fails with one error line,
// and the next run finds the record instead of creating it again, in both modes. A run's
// creations come after its listings, whose connection is kept alive: a creation sent on it
// would be sent again by curl itself when it dies so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "e2e/harness.hpp"

namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::chrono::seconds kWatchdog{90};

e2e::RunResult run(const e2e::Sandbox& sandbox, const std::string& mode) {
  auto env = sandbox.environment();
  env["SYNC_MODE"] = mode;
  return e2e::runLarkbridgeWithin(env, kWatchdog);
}

// How many records of `list` hold `value` in `member`, for each value that appears.
std::map<std::string, int> countsBy(const json& list, const char* member) {
  std::map<std::string, int> counts;
  for (const json& record : list) {
    if (record.contains(member) && record[member].is_string()) ++counts[record[member].get<std::string>()];
  }
  return counts;
}

void expectNoDuplicate(const json& state) {
  for (const auto& [number, count] : countsBy(state["atera"]["customers"], "BusinessNumber")) {
    if (!number.empty()) {
      EXPECT_EQ(count, 1) << "customers with business number " << number;
    }
  }
  for (const auto& [email, count] : countsBy(state["atera"]["contacts"], "Email")) {
    if (!email.empty()) {
      EXPECT_EQ(count, 1) << "contacts with e-mail address " << email;
    }
  }
}

TEST(LostAnswer, ACreationIsSentOnceFailsWithOneLineAndIsFoundByTheNextRun) {
  static const struct {
    const char* kind;
    const char* drop;
    const char* line;  // how the one error line begins
    const char* path;  // the request it names
  } cases[] = {
      {"atera.customers.create", "close-after-apply", "Failed to write customer for Salesforce account 001",
       "doing POST request to 'customers': "},
      {"atera.customers.create", "reset-after-apply", "Failed to write customer for Salesforce account 001",
       "doing POST request to 'customers': "},
      {"atera.contacts.create", "close-after-apply", "Failed to write contact for Salesforce contact 003",
       "doing POST request to 'contacts': "},
      {"atera.contacts.create", "reset-after-apply", "Failed to write contact for Salesforce contact 003",
       "doing POST request to 'contacts': "},
  };
  const std::string when = e2e::dataTime();
  for (const char* mode : {"full", "economy"}) {
    // The same two runs without the fault: what the services hold after them, and what each
    // run sent.
    e2e::Sandbox clean({"--quiet", "--data-time", when});
    ASSERT_EQ(run(clean, mode).exitStatus, 0);
    const json cleanFirst = clean.stats()["requests"];
    ASSERT_EQ(run(clean, mode).exitStatus, 0);
    ASSERT_GT(cleanFirst["atera.customers.create"].get<int>(), 0);
    ASSERT_GT(cleanFirst["atera.contacts.create"].get<int>(), 0);

    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mode) + ": " + c.kind + " " + c.drop);
      e2e::Sandbox sandbox({"--quiet", "--data-time", when});
      sandbox.setFaults(json::array({{{"endpoint", c.kind}, {"mode", c.drop}, {"count", 1}}}));
      // RETRIES is left at its default: no layer may send the creation again.
      const e2e::RunResult first = run(sandbox, mode);
      ASSERT_FALSE(first.timedOut);
      EXPECT_EQ(first.exitStatus, 0) << first.out;
      EXPECT_EQ(sandbox.stats()["requests"][c.kind], cleanFirst[c.kind]) << "the creation went twice\n"
                                                                         << first.out;
      EXPECT_THAT(e2e::logLines(first.out, "[ERRO]"),
                  ElementsAre(AllOf(StartsWith(c.line), HasSubstr(c.path))))
          << first.out;
      expectNoDuplicate(sandbox.state());

      sandbox.setFaults(json::array());
      const e2e::RunResult second = run(sandbox, mode);
      EXPECT_EQ(second.exitStatus, 0) << second.out;
      EXPECT_THAT(e2e::logLines(second.out, "[ERRO]"), IsEmpty()) << second.out;
      if (std::string_view(c.kind) == "atera.contacts.create") {
        EXPECT_THAT(e2e::logLines(second.out, "[INFO]"),
                    Contains(AllOf(StartsWith("Adopting Atera contact "),
                                   HasSubstr("(same e-mail address, no link)"))))
            << second.out;
      }
      expectNoDuplicate(sandbox.state());
      // The record the lost answer left is the one a run without the fault made.
      EXPECT_TRUE(sandbox.comparableState() == clean.comparableState())
          << "the services hold other records than after runs without the fault";
    }
  }
}

}  // namespace
