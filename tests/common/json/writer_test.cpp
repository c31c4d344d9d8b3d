#include "common/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/test_records.hpp"
#include "support/matchers.hpp"

namespace common::json {
namespace {

using testing::Device;
using testing::Disk;
using testing::Owner;

// 2023-05-22T07:39:12Z
constexpr std::int64_t kMay22 = 1684741152;

std::string encoded(const auto& value) {
  auto text = encode(value);
  EXPECT_THAT(text, testsupport::IsOk());
  return text ? *text : std::string("<failed>");
}

TEST(JsonWriter, EveryMemberInDeclaredOrderUnderItsJsonName) {
  Device d;
  d.ID = -42;
  d.Ratio = 1.5;
  d.Online = true;
  d.DeviceGUID = "g-1";
  d.Modified = Timestamp::fromUnix(kMay22, 500000000, 7200, "CEST");
  d.Tags = {"a", "b"};
  d.Disks = {Disk{"C:", 0.25}, Disk{"E:", 3}};
  d.Holder = Owner{"Ann", 30};
  d.Extra = nlohmann::ordered_json::parse(R"({"z":1,"a":[true,null,"x",2.5]})");
  EXPECT_EQ(encoded(d), R"({"ID":-42,"Ratio":1.5,"Online":true,"DeviceGuid":"g-1",)"
                        R"("Modified":"2023-05-22T09:39:12.5+02:00","Tags":["a","b"],)"
                        R"("Disks":[{"Drive":"C:","Free":0.25},{"Drive":"E:","Free":3}],)"
                        R"("Holder":{"Name":"Ann","Age":30},"Extra":{"z":1,"a":[true,null,"x",2.5]}})");
}

TEST(JsonWriter, EmptyAndZeroMembersAreWritten) {
  EXPECT_EQ(encoded(Device{}),
            R"({"ID":0,"Ratio":0,"Online":false,"DeviceGuid":"","Modified":"0001-01-01T00:00:00Z",)"
            R"("Tags":[],"Disks":[],"Holder":{"Name":"","Age":0},"Extra":null})");
}

TEST(JsonWriter, WhatItWritesReadsBackTheSame) {
  Device d;
  d.ID = INT64_MIN;
  d.Ratio = 0.1;
  d.DeviceGUID = "<a href=\"x\">&\u2028\n";
  d.Modified = Timestamp::fromUnix(kMay22, 123456789, -19800);
  d.Tags = {"", "é"};
  std::string first = encoded(d);
  Device back;
  ASSERT_TRUE(decode(first, back)) << first;
  EXPECT_EQ(back.ID, d.ID);
  EXPECT_EQ(back.Ratio, d.Ratio);
  EXPECT_EQ(back.DeviceGUID, d.DeviceGUID);
  EXPECT_TRUE(back.Modified.sameInstant(d.Modified));
  EXPECT_EQ(back.Modified.offsetSeconds(), -19800);
  // Encoding the decoded record again also covers members not compared above, such as Tags with
  // its empty and non-ASCII entries.
  EXPECT_EQ(encoded(back), first);
}

TEST(JsonWriter, TextEscapes) {
  static const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"", R"("")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0\x01\x1f\b\f", 5), R"("\u0000\u0001\u001f\u0008\u000c")"},
      {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"/'\x7f", "\"/'\x7f\""},
      {"é € 😀 \xef\xbf\xbd", "\"é € 😀 \xef\xbf\xbd\""},  // valid UTF-8, U+FFFD itself included
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // cut short
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\xe2\x80\xa8\xe2\x80", R"("\u2028\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendString(out, c.text);
    EXPECT_EQ(out, c.json) << "case: " << ::testing::PrintToString(c.text);
    EXPECT_EQ(encoded(c.text), c.json);
  }
}

TEST(JsonWriter, FloatForms) {
  // Plain notation runs from 1e-6 up to, but not including, 1e21, and exponents are not padded:
  // 1e-7 here, where the printer writes 1e-05 and already switches at 1e6.
  static const struct {
    double value;
    const char* json;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1e-7, "1e-7"},
      {-2.5e-7, "-2.5e-7"},
      {1.2e-10, "1.2e-10"},
      {5e-324, "5e-324"},
      {1e-6, "0.000001"},
      {0.000001234, "0.000001234"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {100, "100"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(appendDouble(out, c.value)) << c.json;
    EXPECT_EQ(out, c.json);
  }
}

TEST(JsonWriter, NonFiniteFloatFailsTheEncoding) {
  static const struct {
    double value;
    const char* message;
  } cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    Device d;
    d.Disks = {Disk{"C:", c.value}};
    auto text = encode(d);
    ASSERT_FALSE(text) << c.message;
    EXPECT_EQ(text.error().message(), c.message);
    // The library's own dump writes null for a non-finite number, so a dynamic value has to be
    // checked for it as well.
    EXPECT_FALSE(encode(nlohmann::ordered_json::array({1, c.value})));
  }
}

TEST(JsonWriter, TimestampForms) {
  // Trailing zeros of the fraction are dropped: 1000 nanoseconds give .000001. An offset of -19800
  // seconds is -05:30, which turns 07:39:12 into 02:09:12, and a zero offset is written as Z.
  static const struct {
    Timestamp time;
    const char* json;
  } cases[] = {
      {Timestamp(), R"("0001-01-01T00:00:00Z")"},
      {Timestamp::fromUnix(kMay22, 0, 0, "UTC"), R"("2023-05-22T07:39:12Z")"},
      {Timestamp::fromUnix(kMay22, 0, 7200), R"("2023-05-22T09:39:12+02:00")"},
      {Timestamp::fromUnix(kMay22, 500000000, 7200), R"("2023-05-22T09:39:12.5+02:00")"},
      {Timestamp::fromUnix(kMay22, 123456789, 0), R"("2023-05-22T07:39:12.123456789Z")"},
      {Timestamp::fromUnix(kMay22, 1000, -19800), R"("2023-05-22T02:09:12.000001-05:30")"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.time), c.json);

  // Years past 9999 have no RFC 3339 form.
  Device d;
  // This is 10000-01-01T00:00:00Z, one second after the last moment with a four-digit year.
  d.Modified = Timestamp::fromUnix(253402300800, 0, 0);
  auto text = encode(d);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().message().starts_with("json: cannot encode timestamp: "))
      << text.error().message();
}

TEST(JsonWriter, DynamicValues) {
  // Numbers are rewritten in the writer's own forms, so 1.0 becomes 1 and 1E-7 becomes 1e-7, while
  // the largest unsigned integer keeps its digits. Keys are escaped just like text values.
  static const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"z":1,"a":2,"m":{"y":null,"b":false}})", R"({"z":1,"a":2,"m":{"y":null,"b":false}})"},
      {"[18446744073709551615, -9223372036854775808, 1.0, 1e21, 1E-7, 0.5]",
       "[18446744073709551615,-9223372036854775808,1,1e+21,1e-7,0.5]"},
      {R"({"<k>":"a&b"})", R"({"\u003ck\u003e":"a\u0026b"})"},
      {"[ ]", "[]"},
      {"{ }", "{}"},
      {R"("\u2028")", R"("\u2028")"},
  };
  for (const auto& c : cases) {
    auto value = parse(c.in);
    ASSERT_TRUE(value) << c.in;
    std::string out;
    ASSERT_TRUE(appendValue(out, *value)) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonWriter, TopLevelListsAndScalars) {
  EXPECT_EQ(encoded(std::vector<std::string>{}), "[]");
  EXPECT_EQ(encoded(std::vector<Disk>{{"C:", 1}, {}}), R"([{"Drive":"C:","Free":1},{"Drive":"","Free":0}])");
  EXPECT_EQ(encoded(std::int64_t{INT64_MAX}), "9223372036854775807");
  EXPECT_EQ(encoded(false), "false");
}

}  // namespace
}  // namespace common::json
