/*
 * Checks the plain-text form that printed gives to records, lists and scalars, and that
 * printedDouble gives to single floats. One Device with a value in every member shows how nested
 * lists, records, timestamps and dynamic values come out in a single string. The other cases take
 * zero values, the points where floats change notation, and values outside a record.
 */
#include "common/json/printer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/json/test_records.hpp"

namespace common::json {
namespace {

using testing::Device;
using testing::Disk;
using testing::Owner;

TEST(JsonPrinter, RecordWithEveryMemberKind) {
  Device d;
  d.ID = 42;
  d.Ratio = 1234567;
  d.Online = true;
  d.DeviceGUID = "g 1";
  // 2023-05-22T09:39:12.25+02:00
  d.Modified = Timestamp::fromUnix(1684741152, 250000000, 7200, "CEST");
  d.Tags = {"a", "b c"};
  d.Disks = {Disk{"C:", 0.5}, Disk{"", 1e-5}};
  d.Holder = Owner{"Ann", -3};
  d.Extra = nlohmann::ordered_json::parse(R"({"z":[1,"x"],"a":null})");
  // Member names, not JSON names; text as it is, even with blanks.
  EXPECT_EQ(printed(d),
            "{ID:42 Ratio:1.234567e+06 Online:true DeviceGUID:g 1 "
            "Modified:2023-05-22 09:39:12.25 +0200 CEST Tags:[a b c] "
            "Disks:[{Drive:C: Free:0.5} {Drive: Free:1e-05}] Holder:{Name:Ann Age:-3} "
            R"(Extra:{"z":[1,"x"],"a":null}})");
}

TEST(JsonPrinter, EmptyRecord) {
  EXPECT_EQ(printed(Device{}),
            "{ID:0 Ratio:0 Online:false DeviceGUID: Modified:0001-01-01 00:00:00 +0000 UTC "
            "Tags:[] Disks:[] Holder:{Name: Age:0} Extra:null}");
}

// In these cases plain notation runs from 0.0001 up to, but not including, 1e6: 999999 stays as it
// is and 1e6 turns into 1e+06, while 0.00001 becomes 1e-05. The exponent has a sign and at least
// two digits.
TEST(JsonPrinter, FloatsAsGoPrintsThem) {
  static const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {100, "100"},
      {123456, "123456"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {123456789, "1.23456789e+08"},
      {1e20, "1e+20"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {0.00001, "1e-05"},
      {1.5e-5, "1.5e-05"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(printedDouble(c.value), c.text) << c.text;
}

TEST(JsonPrinter, ListsAndScalarsOnTheirOwn) {
  // The empty middle element prints as nothing between its two separators, hence the double blank.
  EXPECT_EQ(printed(std::vector<std::string>{"x", "", "y"}), "[x  y]");
  EXPECT_EQ(printed(std::vector<Owner>{{"A", 1}, {"B", 2}}), "[{Name:A Age:1} {Name:B Age:2}]");
  EXPECT_EQ(printed(std::vector<double>{1e6, 0.5}), "[1e+06 0.5]");
  EXPECT_EQ(printed(std::int64_t{-9}), "-9");
  // Invalid UTF-8 in a dynamic value is replaced, not thrown.
  EXPECT_EQ(printed(nlohmann::ordered_json("a\xff")), "\"a\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace common::json
