// The end ping's body: how the run ended, each kind's counters under its own name, and the
// first failed records.
#include "monitoring/ping.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PingBody, GivesEachKindsCountersAndTheFailedRecords) {
  larkbridge::RunSummary s;
  s.start = common::Timestamp::fromUnix(1772715909, 0, 0);
  s.end = s.start.plus(std::chrono::milliseconds(125'500));
  // Every counter its own value, so that one read from another kind's shows.
  s.report.CustomersTotal = 1;
  s.report.CustomersSuccess = 2;
  s.report.CustomersErrors = 3;
  s.report.ContactsTotal = 4;
  s.report.ContactsSuccess = 5;
  s.report.ContactsErrors = 6;
  s.report.AssetsTotal = 7;
  s.report.AssetsSuccess = 8;
  s.report.AssetsErrors = 9;
  s.failures = {{larkbridge::RecordKind::Contact, "003A", 57, "refused"},
                {larkbridge::RecordKind::AgentList, "001B", 0, "timeout"}};
  const std::string body = larkbridge::pingBody(0, s);
  const std::size_t firstLine = body.find('\n');
  ASSERT_NE(firstLine, std::string::npos) << body;
  EXPECT_TRUE(body.starts_with("larkbridge ")) << body;
  EXPECT_TRUE(body.substr(0, firstLine).ends_with(": ok after 2m5.5s, exit status 0")) << body;
  EXPECT_EQ(body.substr(firstLine + 1),
            "customers 1 total, 2 success, 3 errors; contacts 4 total, 5 success, 6 errors; assets 7 total, "
            "8 success, 9 errors\n"
            "failed contact 003A (Atera 57): refused\n"
            "failed agent list 001B: timeout\n");
}

}  // namespace
