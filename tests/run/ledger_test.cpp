// The run's account by kind: each kind's records land in the report's counters of that kind,
// in the writes' tally of that kind, and in the progress line of its pass.
#include "run/ledger.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "run/progress.hpp"

namespace {

using larkbridge::WriteOutcome;

// The pointers to members let one loop check every kind. Of 5 listed records, the created and the
// unchanged one make 2 successes and the failed one 1 error, so the progress line shows 2 + 1 = 3
// of 5.
TEST(Ledger, CountsEachKindInItsOwnCountersAndTally) {
  static const struct {
    plan::Kind kind;
    std::int64_t notifs::Report::*total;
    std::int64_t notifs::Report::*success;
    std::int64_t notifs::Report::*errors;
    const char* progress;  // the pass's line after the records below
  } cases[] = {
      {plan::Kind::Customer, &notifs::Report::CustomersTotal, &notifs::Report::CustomersSuccess,
       &notifs::Report::CustomersErrors, "customers 3/5 · 7 requests · 1m0s"},
      {plan::Kind::Contact, &notifs::Report::ContactsTotal, &notifs::Report::ContactsSuccess,
       &notifs::Report::ContactsErrors, "contacts 3/5 · 7 requests · 1m0s"},
      {plan::Kind::Asset, &notifs::Report::AssetsTotal, &notifs::Report::AssetsSuccess,
       &notifs::Report::AssetsErrors, "devices 3/5 · 7 requests · 1m0s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(plan::kindName(c.kind)));
    larkbridge::RunResult result;
    larkbridge::Ledger ledger(result);
    // Counts the observer's calls: one for each counted record, whatever its outcome, and none for
    // listed(), which gives 3.
    int observed = 0;
    ledger.observe([&](plan::Kind kind) {
      EXPECT_EQ(kind, c.kind);
      ++observed;
    });
    ledger.listed(c.kind, 5);
    ledger.counted(c.kind, WriteOutcome::Created);
    ledger.counted(c.kind, WriteOutcome::Unchanged);
    ledger.counted(c.kind, WriteOutcome::Failed);
    const notifs::Report& r = result.report;
    EXPECT_EQ(r.*c.total, 5);
    EXPECT_EQ(r.*c.success, 2);
    EXPECT_EQ(r.*c.errors, 1);
    // This kind's own total is already 5, so a sum of 5 leaves nothing for the other two; the
    // errors are checked the same way.
    EXPECT_EQ(r.CustomersTotal + r.ContactsTotal + r.AssetsTotal, 5) << "no other kind's counter moves";
    EXPECT_EQ(r.CustomersErrors + r.ContactsErrors + r.AssetsErrors, 1);
    const plan::Tally& tally = result.writes.of(c.kind);
    EXPECT_EQ(tally.created, 1);
    EXPECT_EQ(tally.unchanged, 1);
    EXPECT_EQ(tally.failed, 1);
    EXPECT_EQ(observed, 3);
    // The request count and the elapsed minute are passed in and do not come from the ledger;
    // assets appear as "devices" in this text.
    EXPECT_EQ(larkbridge::progressText(c.kind, r, 7, std::chrono::minutes(1), std::chrono::seconds(0), 3),
              c.progress);
  }
}

}  // namespace
