// Listings whose pages would never end: an Atera page that repeats one already read or pages
// past the number the first page reported, a Salesforce cursor that repeats or records past
// the total. Each listing ends at once with its failure, which names the listing and the
// reason, as any failed page does: a fatal end for the run's first reads, one error line for
// a customer's devices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;

constexpr std::chrono::seconds kWatchdog{90};

// How many requests of `kind` a run without faults makes.
int cleanRequests(const char* kind) {
  e2e::Sandbox clean({"--quiet"});
  EXPECT_EQ(e2e::runLarkbridgeWithin(clean.environment(), kWatchdog).exitStatus, 0);
  return clean.stats()["requests"][kind].get<int>();
}

TEST(EndlessListing, EndsAtOnceWithAnErrorNamingTheListingAndTheReason) {
  // Sixty customers: their listing has two pages.
  const std::vector<std::string> twoPages = {
      "--generate", "accounts=60,linked=60,contacts=1,linkedContacts=1,devices=1,stale=0"};
  static const struct {
    const char* name;
    std::vector<std::string> sandboxArgs;
    json rule;
    const char* kind;  // the listing's requests
    int requests;      // how many it made,
    bool beyondClean;  // or with this, how many more than a run without the fault
    int exitStatus;
    const char* tag;  // the one line at that level
    std::string line;
  } cases[] = {
      {"customers answering page 1 again",
       {},
       {{"endpoint", "atera.customers.list"}, {"mode", "repeat-page"}},
       "atera.customers.list",
       2,
       false,
       1,
       "[FTAL]",
       "Failed to get customers from atera : listing 'customers': page 2 came back as page 1, already read"},
      {"customers past the pages of the first",
       twoPages,
       {{"endpoint", "atera.customers.list"}, {"mode", "total"}, {"total", 1'000'000}, {"match", "page=2&"}},
       "atera.customers.list",
       2,
       false,
       1,
       "[FTAL]",
       "Failed to get customers from atera : listing 'customers': page 2 claims 1000000 pages, past the 2 "
       "its "
       "first page reported"},
      {"a customer's agents answering page 1 again",
       {},
       {{"endpoint", "atera.agents.list"}, {"mode", "repeat-page"}, {"match", "agents/customer/11?"}},
       "atera.agents.list",
       1,
       true,
       0,
       "[ERRO]",  // its page 2, answered as page 1
       "listing 'agents/customer/11': page 2 came back as page 1, already read"},
      {"accounts whose next page names itself",
       {"--page-size", "2"},
       {{"endpoint", "sf.query.next"}, {"mode", "repeat-page"}},
       "sf.query.next",
       1,
       false,
       1,
       "[FTAL]",
       "Failed to get accounts from salesforce : failed querying Salesforce Account: nextRecordsUrl repeats "
       "a "
       "page already read, after 4 of 5 records"},
      {"accounts past their total",
       {"--page-size", "2"},
       {{"endpoint", "sf.query"}, {"mode", "total"}, {"total", 3}, {"match", "FROM+Account"}},
       "sf.query.next",
       1,
       false,
       1,
       "[FTAL]",
       "Failed to get accounts from salesforce : failed querying Salesforce Account: 4 records received, "
       "past "
       "the 3 of its totalSize"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--quiet"};
    args.insert(args.end(), c.sandboxArgs.begin(), c.sandboxArgs.end());
    e2e::Sandbox sandbox(args);
    sandbox.setFaults(json::array({c.rule}));
    const e2e::RunResult result = e2e::runLarkbridgeWithin(sandbox.environment(), kWatchdog);
    ASSERT_FALSE(result.timedOut) << "the listing did not end";
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.out;
    EXPECT_THAT(e2e::logLines(result.out, c.tag), ElementsAre(c.line)) << result.out;
    EXPECT_EQ(sandbox.stats()["requests"][c.kind].get<int>(),
              c.requests + (c.beyondClean ? cleanRequests(c.kind) : 0));
  }
}

}  // namespace
