#include "common/timestamp.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/matchers.hpp"

namespace common {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Runs each test with the local zone set to Paris (CET in winter, CEST in summer) and
// puts the previous zone back afterwards.
class ParisTime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "Europe/Paris", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

Timestamp parsed(std::string_view text) {
  auto t = Timestamp::parseRFC3339(text);
  EXPECT_THAT(t, testsupport::IsOk()) << text;
  return t.value_or(Timestamp());
}

TEST(TimestampZero, IsFirstOfJanuaryOfYearOneInUTC) {
  const Timestamp zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(zero.unixSeconds(), Timestamp::kZeroSeconds);
  EXPECT_EQ(zero.printed(), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(zero.formatRFC3339().value_or("error"), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.formatRFC3339Seconds(), "0001-01-01T00:00:00Z");
  EXPECT_FALSE(zero.hasMonotonic());

  const Timestamp read = parsed("0001-01-01T00:00:00Z");
  EXPECT_TRUE(read.isZero());
  EXPECT_TRUE(read.sameInstant(zero));
  EXPECT_FALSE(parsed("0001-01-01T00:00:00.000000001Z").isZero());
}

TEST(TimestampCivil, ConvertsDatesFromYearOneToYear9999) {
  static const struct {
    const char* text;
    std::int64_t unixSeconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"0001-01-01T00:00:00Z", -62135596800},
      {"0000-01-01T00:00:00Z", -62167219200},
      {"1600-02-29T23:59:59Z", -11670912001},
      {"1900-03-01T00:00:00Z", -2203891200},
      {"2000-02-29T12:00:00Z", 951825600},
      {"2023-05-22T07:39:12Z", 1684741152},
      {"9999-12-31T23:59:59Z", 253402300799},
  };
  for (const auto& c : cases) {
    const Timestamp t = parsed(c.text);
    EXPECT_EQ(t.unixSeconds(), c.unixSeconds) << c.text;
    EXPECT_EQ(Timestamp::fromUnix(c.unixSeconds, 0, 0).formatRFC3339().value_or("error"), c.text);
  }
}

TEST_F(ParisTime, ParseTakesTheLocalNameOnlyWhenTheLocalZoneHasThatOffset) {
  static const struct {
    const char* text;
    std::int64_t unixSeconds;
    std::int32_t nanos;
    std::int32_t offset;
    const char* abbreviation;
  } cases[] = {
      {"2023-05-22T09:39:12.345+02:00", 1684741152, 345'000'000, 7200, "CEST"},
      {"2023-01-10T10:00:00+01:00", 1673341200, 0, 3600, "CET"},
      {"2023-01-10T10:00:00+02:00", 1673337600, 0, 7200, ""},  // Paris is on +01:00 then
      {"2023-05-22T07:39:12Z", 1684741152, 0, 0, "UTC"},
      {"2023-05-22T07:39:12+00:00", 1684741152, 0, 0, ""},
      {"2023-05-22T07:39:12-00:00", 1684741152, 0, 0, ""},
      {"2023-05-22T02:09:12-05:30", 1684741152, 0, -19800, ""},
      {"2023-05-22T09:39:12.123456789+02:00", 1684741152, 123'456'789, 7200, "CEST"},
      {"2023-05-22T09:39:12.1234567891+02:00", 1684741152, 123'456'789, 7200, "CEST"},
      {"2023-05-22T09:39:12.5+23:59", 1684741152 + 7200 - 86340, 500'000'000, 86340, ""},
  };
  for (const auto& c : cases) {
    const Timestamp t = parsed(c.text);
    EXPECT_EQ(t.unixSeconds(), c.unixSeconds) << c.text;
    EXPECT_EQ(t.nanos(), c.nanos) << c.text;
    EXPECT_EQ(t.offsetSeconds(), c.offset) << c.text;
    EXPECT_EQ(t.abbreviation(), c.abbreviation) << c.text;
    EXPECT_FALSE(t.hasMonotonic()) << c.text;
  }
}

TEST(TimestampParse, RejectsEveryOtherForm) {
  static const char* const cases[] = {
      "",
      "2023-05-22",
      "2023-05-22T09:39:12",   // no zone designator
      "2023-05-22t09:39:12Z",  // lower-case separator
      "2023-05-22T09:39:12z",  // lower-case zone
      "2023-05-22 09:39:12Z",  // blank instead of T
      "2023-05-22T9:39:12Z",   // one-digit hour
      "23-05-22T09:39:12Z",
      "+2023-05-22T09:39:12Z",
      "2023-5-22T09:39:12Z",
      "2023-13-22T09:39:12Z",
      "2023-00-22T09:39:12Z",
      "2023-02-29T09:39:12Z",  // not a leap year
      "2023-04-31T09:39:12Z",
      "2023-05-00T09:39:12Z",
      "2023-05-22T24:00:00Z",
      "2023-05-22T09:60:12Z",
      "2023-05-22T09:39:60Z",
      "2023-05-22T09:39:12.Z",   // point without digits
      "2023-05-22T09:39:12,5Z",  // comma as decimal separator
      "2023-05-22T09:39:12+24:00",
      "2023-05-22T09:39:12+02:60",
      "2023-05-22T09:39:12+0200",
      "2023-05-22T09:39:12+02",
      "2023-05-22T09:39:12+2:00",
      "2023-05-22T09:39:12UTC",
      "2023-05-22T09:39:12Z ",
      "2023-05-22T09:39:12ZZ",
      " 2023-05-22T09:39:12Z",
      "2023-05-22T09:39:12+02:00:00",
      "\"2023-05-22T09:39:12Z\"",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(Timestamp::parseRFC3339(text).has_value()) << '"' << text << '"';
  }
}

TEST_F(ParisTime, FormatWritesFractionOnlyWhenNotZeroAndZForZeroOffset) {
  static const struct {
    const char* in;
    const char* rfc3339;
    const char* seconds;
  } cases[] = {
      {"2023-05-22T09:39:12+02:00", "2023-05-22T09:39:12+02:00", "2023-05-22T09:39:12+02:00"},
      {"2023-05-22T09:39:12.345+02:00", "2023-05-22T09:39:12.345+02:00", "2023-05-22T09:39:12+02:00"},
      {"2023-05-22T09:39:12.500000000Z", "2023-05-22T09:39:12.5Z", "2023-05-22T09:39:12Z"},
      {"2023-05-22T09:39:12.000000001Z", "2023-05-22T09:39:12.000000001Z", "2023-05-22T09:39:12Z"},
      {"2023-05-22T09:39:12.000Z", "2023-05-22T09:39:12Z", "2023-05-22T09:39:12Z"},
      {"2023-05-22T09:39:12+00:00", "2023-05-22T09:39:12Z", "2023-05-22T09:39:12Z"},
      {"2023-05-22T09:39:12.999-05:30", "2023-05-22T09:39:12.999-05:30", "2023-05-22T09:39:12-05:30"},
      {"9999-12-31T23:59:59-01:00", "9999-12-31T23:59:59-01:00", "9999-12-31T23:59:59-01:00"},
      {"0000-01-01T00:30:00+01:00", "0000-01-01T00:30:00+01:00", "0000-01-01T00:30:00+01:00"},
  };
  for (const auto& c : cases) {
    const Timestamp t = parsed(c.in);
    EXPECT_EQ(t.formatRFC3339().value_or("error"), c.rfc3339) << c.in;
    EXPECT_EQ(t.formatRFC3339Seconds(), c.seconds) << c.in;
    // What we write reads back as the same instant and offset.
    const Timestamp again = parsed(c.rfc3339);
    EXPECT_TRUE(again.sameInstant(t)) << c.in;
    EXPECT_EQ(again.offsetSeconds(), t.offsetSeconds()) << c.in;
  }
}

TEST(TimestampFormat, FailsForYearsOutsideFourDigits) {
  const Timestamp year10000 = Timestamp::fromUnix(253402300800, 0, 0);
  EXPECT_FALSE(year10000.formatRFC3339().has_value());
  const Timestamp yearMinusOne = Timestamp::fromUnix(-62167219201, 0, 0);
  EXPECT_FALSE(yearMinusOne.formatRFC3339().has_value());
  // The year counts in the timestamp's own zone.
  EXPECT_FALSE(Timestamp::fromUnix(253402300799, 0, 3600).formatRFC3339().has_value());
  EXPECT_TRUE(Timestamp::fromUnix(253402300799, 0, -3600).formatRFC3339().has_value());
}

TEST_F(ParisTime, PrintedFormShowsOffsetAndAbbreviation) {
  // Not static: the rows depend on the zone this test sets.
  const struct {
    Timestamp in;
    const char* want;
  } cases[] = {
      {parsed("2023-05-22T09:39:12.345+02:00"), "2023-05-22 09:39:12.345 +0200 CEST"},
      {parsed("2023-05-22T09:39:12+02:00"), "2023-05-22 09:39:12 +0200 CEST"},
      {parsed("2023-01-10T10:00:00+01:00"), "2023-01-10 10:00:00 +0100 CET"},
      {parsed("2023-01-10T10:00:00+02:00"), "2023-01-10 10:00:00 +0200 +0200"},
      {parsed("2023-05-22T02:09:12.1-05:30"), "2023-05-22 02:09:12.1 -0530 -0530"},
      {parsed("2023-05-22T07:39:12.000000001Z"), "2023-05-22 07:39:12.000000001 +0000 UTC"},
      {parsed("2023-05-22T07:39:12+00:00"), "2023-05-22 07:39:12 +0000 +0000"},
      {Timestamp::fromUnixLocal(1684741152), "2023-05-22 09:39:12 +0200 CEST"},
      {Timestamp::fromUnixLocal(1673341200, 250'000'000), "2023-01-10 10:00:00.25 +0100 CET"},
      {Timestamp::fromUnix(1684741152, 0, 0, "UTC"), "2023-05-22 07:39:12 +0000 UTC"},
      {Timestamp::fromUnix(1684741152, 0, 3600, ""), "2023-05-22 08:39:12 +0100 +0100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.in.printed(), c.want);
  }
}

TEST(TimestampFormat, LogDiagnosticAndReportFormsUseTheOwnZone) {
  // 2024-03-05 13:05:09 UTC, seen at +01:00 and in UTC; 23:30 UTC is the next day at +01:00.
  const Timestamp paris = Timestamp::fromUnix(1709643909, 999'000'000, 3600, "CET");
  EXPECT_EQ(paris.logDateTime(), "2024/03/05 14:05");
  EXPECT_EQ(paris.diagnosticDateTime(), "2024/03/05 14:05:09");
  EXPECT_EQ(paris.reportDateTime(), "05-03-2024 14:05:09");

  const Timestamp utc = Timestamp::fromUnix(1709643909, 0, 0, "UTC");
  EXPECT_EQ(utc.reportDateTime(), "05-03-2024 13:05:09");

  const Timestamp lateEvening = Timestamp::fromUnix(1709681400, 0, 3600, "CET");
  EXPECT_EQ(lateEvening.reportDateTime(), "06-03-2024 00:30:00");
  EXPECT_EQ(lateEvening.logDateTime(), "2024/03/06 00:30");
  EXPECT_EQ(lateEvening.formatDate(), "2024-03-06");
  EXPECT_EQ(paris.formatDate(), "2024-03-05");
}

TEST_F(ParisTime, NowIsInTheLocalZoneWithAMonotonicReading) {
  const Timestamp t = Timestamp::now();
  EXPECT_TRUE(t.hasMonotonic());
  EXPECT_FALSE(t.isZero());
  const Timestamp local = Timestamp::fromUnixLocal(t.unixSeconds(), t.nanos());
  EXPECT_EQ(t.offsetSeconds(), local.offsetSeconds());
  EXPECT_EQ(t.abbreviation(), local.abbreviation());
  EXPECT_TRUE(t.abbreviation() == "CET" || t.abbreviation() == "CEST") << t.abbreviation();

  const Timestamp later = Timestamp::now();
  EXPECT_GE(later.since(t).count(), 0);
  EXPECT_FALSE(later.before(t));
}

TEST(TimestampArithmetic, PlusKeepsZoneAndMovesTheMonotonicReading) {
  const Timestamp start = Timestamp::now();
  const Timestamp cutoff = start.plus(-hours(744));
  EXPECT_EQ(cutoff.offsetSeconds(), start.offsetSeconds());
  EXPECT_EQ(cutoff.abbreviation(), start.abbreviation());
  EXPECT_TRUE(cutoff.hasMonotonic());
  EXPECT_EQ(start.since(cutoff), hours(744));
  EXPECT_EQ(start.unixSeconds() - cutoff.unixSeconds(), 744 * 3600);
  EXPECT_EQ(start.nanos(), cutoff.nanos());

  const Timestamp fixed = Timestamp::fromUnix(10, 100, 7200, "CEST");
  const Timestamp back = fixed.plus(-nanoseconds(200));
  EXPECT_EQ(back.unixSeconds(), 9);
  EXPECT_EQ(back.nanos(), 999'999'900);
  EXPECT_EQ(back.abbreviation(), "CEST");
  const Timestamp forward = fixed.plus(nanoseconds(2'999'999'950));
  EXPECT_EQ(forward.unixSeconds(), 13);
  EXPECT_EQ(forward.nanos(), 50);
}

TEST(TimestampArithmetic, SinceUsesInstantsWithoutMonotonicReadings) {
  const Timestamp a = Timestamp::fromUnix(100, 250'000'000, 7200, "CEST");
  const Timestamp b = Timestamp::fromUnix(40, 750'000'000, -3600, "");
  EXPECT_EQ(a.since(b), nanoseconds(59'500'000'000));
  EXPECT_EQ(b.since(a), -nanoseconds(59'500'000'000));
  // A monotonic reading on one side only does not count.
  const Timestamp clock = Timestamp::now();
  const Timestamp fromInstant = Timestamp::fromUnix(clock.unixSeconds() - 30, clock.nanos(), 0);
  EXPECT_EQ(clock.since(fromInstant), seconds(30));
  // The zero time is further from today than a duration reaches: saturated, not wrapped.
  EXPECT_EQ(clock.since(Timestamp()), nanoseconds::max());
  EXPECT_EQ(Timestamp().since(clock), nanoseconds::min());
}

TEST(TimestampCompare, ComparesInstantsWhateverTheZones) {
  const Timestamp paris = parsed("2023-05-22T09:39:12.5+02:00");
  const Timestamp utc = parsed("2023-05-22T07:39:12.5Z");
  const Timestamp newYork = parsed("2023-05-22T03:39:12.500000001-04:00");
  EXPECT_TRUE(paris.sameInstant(utc));
  EXPECT_FALSE(paris.before(utc));
  EXPECT_FALSE(utc.before(paris));
  EXPECT_TRUE(utc.before(newYork));
  EXPECT_FALSE(newYork.before(utc));
  EXPECT_FALSE(newYork.sameInstant(utc));
  EXPECT_TRUE(Timestamp().before(utc));
}

}  // namespace
}  // namespace common
