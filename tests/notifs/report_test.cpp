/*
 * Checks the text of a run report: the HTML body with its counters, dates and duration, and the
 * one-line title. The body tests run under a fixture that sets the local zone to Paris in SetUp,
 * so a report has to be built inside the test body, once that zone is in force. Tests that need
 * exact instants go through reportBetween, which leaves the counters alone; the full-body test
 * takes the shared sample report instead.
 */
#include "notifs/report.hpp"

#include <gtest/gtest.h>

#include <string>

#include "notifs/notifs_fixtures.hpp"

namespace {

using ReportBody = notifstest::ParisTime;

using notifstest::kMarch5;

// Seconds and nanoseconds are passed apart so that a test can put the end a fraction of a second
// after the begin.
notifs::Report reportBetween(std::int64_t begin, std::int32_t beginNanos, std::int64_t end,
                             std::int32_t endNanos) {
  notifs::Report r;
  r.AppName = "larkbridge";
  r.BeginAt = common::Timestamp::fromUnixLocal(begin, beginNanos);
  r.EndAt = common::Timestamp::fromUnixLocal(end, endNanos);
  return r;
}

TEST_F(ReportBody, BodyIsTheFrenchSummaryByteForByte) {
  // The sample ends 3607.4 s after it begins; the fraction is rounded off, which gives 1h0m7s.
  const notifs::Report r = notifstest::sampleReport("larkbridge");
  EXPECT_EQ(notifs::reportBody(r),
            "Assets au total dans Atera : <b>12</b><br />"
            "Assets en succès dans Salesforce : <b>11</b><br />"
            "Assets en erreur dans Salesforce : <b>1</b><br />"
            "-------------------<br />"
            "Customers au total dans Salesforce : <b>3</b><br />"
            "Customers en succès dans Atera : <b>2</b><br />"
            "Customers en erreur dans Atera : <b>1</b><br />"
            "-------------------<br />"
            "Contacts au total dans Salesforce : <b>40</b><br />"
            "Contacts en succès dans Atera : <b>39</b><br />"
            "Contacts en erreur dans Atera : <b>-1</b><br />"
            "-------------------<br />"
            "Date de début : <i>05-03-2024 14:05:09</i><br />"
            "Date de fin : <i>05-03-2024 15:05:16</i><br />"
            "Durée : <i>1h0m7s</i>");
}

TEST_F(ReportBody, ZeroReportKeepsTheTemplateLength) {
  // With every counter at zero and fixed-width dates, the body is the template's 594 bytes
  // with its twelve placeholders replaced: nine "0", two 19-byte dates, "0s".
  notifs::Report r = reportBetween(kMarch5, 0, kMarch5, 0);
  std::string body = notifs::reportBody(r);
  // Worked out: 594 - 24 + 9 + 38 + 2 = 619 bytes. size() counts bytes, so an accented letter
  // counts for two in UTF-8.
  EXPECT_EQ(body.size(), 594u - 12 * 2 + 9 * 1 + 2 * 19 + 2);
  EXPECT_NE(body.find("Durée : <i>0s</i>"), std::string::npos);
}

TEST_F(ReportBody, DurationIsRoundedToTheSecond) {
  static const struct {
    std::int32_t endNanos;
    std::int64_t extraSeconds;
    const char* shown;
  } cases[] = {
      {500'000'000, 59, "1m0s"},  // 59.5 s: halves away from zero
      {400'000'000, 0, "0s"},
      {499'999'999, 125, "2m5s"},
  };
  for (const auto& c : cases) {
    notifs::Report r = reportBetween(kMarch5, 0, kMarch5 + c.extraSeconds, c.endNanos);
    std::string body = notifs::reportBody(r);
    // The enclosing tags pin the whole value: without the opening one, an expected "0s" would also
    // be found at the end of "1m0s".
    EXPECT_NE(body.find(std::string("Durée : <i>") + c.shown + "</i>"), std::string::npos) << c.shown << "\n"
                                                                                           << body;
  }
}

TEST_F(ReportBody, RunAcrossMidnightShowsTwoDays) {
  // 2024-03-05T22:59:50Z = 23:59:50 Paris; twenty seconds later it is the 6th.
  constexpr std::int64_t beforeMidnight = 1709679590;
  std::string body = notifs::reportBody(reportBetween(beforeMidnight, 0, beforeMidnight + 20, 0));
  EXPECT_NE(body.find("Date de début : <i>05-03-2024 23:59:50</i>"), std::string::npos) << body;
  EXPECT_NE(body.find("Date de fin : <i>06-03-2024 00:00:10</i>"), std::string::npos) << body;
}

// A plain TEST is enough, since the title shows no date and does not depend on the zone.
TEST(ReportTitle, NameFollowsTheFrenchPrefixAfterOneBlank) {
  notifs::Report r;
  r.AppName = "larkbridge";
  EXPECT_EQ(notifs::reportTitle(r), "Résumé pour la tâche larkbridge");
}

}  // namespace
