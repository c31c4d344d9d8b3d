/*
 * Checks how JSON text becomes typed records: which values each member type takes, how names are
 * matched, and what null, absent or unknown members do. Most tests decode a literal into a record
 * and compare its members or the exact error text. Where a decode must leave things alone, the
 * record starts from `populated()` and `expectSame` compares it with a fresh copy, so a partial
 * write shows. Later tests turn to `parse` alone, for its nesting limit, its error texts and
 * document order, and to `decodeValue` on a tree already parsed.
 */
#include "common/json/reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/test_records.hpp"
#include "support/matchers.hpp"

namespace common::json {
namespace {

using testing::Device;
using testing::DevicePage;
using testing::Disk;
using testing::Owner;

// 2023-05-22T07:39:12Z
constexpr std::int64_t kMay22 = 1684741152;

// A record with values in every member, to see what a decode leaves alone.
Device populated() {
  // Each call builds a new record, so a test can decode into one copy and use another as the
  // expected result.
  Device d;
  d.ID = 7;
  d.Ratio = 2.5;
  d.Online = true;
  d.DeviceGUID = "guid-7";
  d.Modified = Timestamp::fromUnix(kMay22, 0, 0, "UTC");
  d.Tags = {"old"};
  d.Disks = {Disk{"D:", 4}};
  d.Holder = Owner{"Ann", 40};
  // The nested braces make an object with one member, {"keep":1}, not a list.
  d.Extra = nlohmann::ordered_json{{"keep", 1}};
  return d;
}

// The time is compared both as an instant and by its offset, so the same moment written in another
// zone counts as a change. The checks are not fatal, so one run reports every member that differs.
void expectSame(const Device& got, const Device& want) {
  EXPECT_EQ(got.ID, want.ID);
  EXPECT_EQ(got.Ratio, want.Ratio);
  EXPECT_EQ(got.Online, want.Online);
  EXPECT_EQ(got.DeviceGUID, want.DeviceGUID);
  EXPECT_TRUE(got.Modified.sameInstant(want.Modified));
  EXPECT_EQ(got.Modified.offsetSeconds(), want.Modified.offsetSeconds());
  EXPECT_EQ(got.Tags, want.Tags);
  EXPECT_EQ(got.Disks, want.Disks);
  EXPECT_EQ(got.Holder, want.Holder);
  EXPECT_EQ(got.Extra, want.Extra);
}

TEST(JsonReader, DecodesEveryMemberType) {
  Device d;
  ASSERT_TRUE(decode(R"({"ID":-42,"Ratio":0.25,"Online":true,"DeviceGuid":"g-1",
      "Modified":"2023-05-22T09:39:12.5+02:00","Tags":["a","b"],
      "Disks":[{"Drive":"C:","Free":1.5},{"Drive":"E:","Free":3}],
      "Holder":{"Name":"Bo","Age":31},"Extra":{"z":1,"a":[true,null]}})",
                     d));
  EXPECT_EQ(d.ID, -42);
  EXPECT_EQ(d.Ratio, 0.25);
  EXPECT_TRUE(d.Online);
  EXPECT_EQ(d.DeviceGUID, "g-1");
  // 09:39:12.5 at +02:00 is 07:39:12.5 UTC: the whole seconds equal kMay22, the half second is
  // 500000000 nanoseconds and the zone is kept as 7200 seconds.
  EXPECT_EQ(d.Modified.unixSeconds(), kMay22);
  EXPECT_EQ(d.Modified.nanos(), 500000000);
  EXPECT_EQ(d.Modified.offsetSeconds(), 7200);
  EXPECT_EQ(d.Tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(d.Disks, (std::vector<Disk>{{"C:", 1.5}, {"E:", 3}}));
  EXPECT_EQ(d.Holder, (Owner{"Bo", 31}));
  EXPECT_EQ(d.Extra.dump(), R"({"z":1,"a":[true,null]})");  // document order kept
}

TEST(JsonReader, IntegerAndFloatLimits) {
  Device d;
  // The two ends of the signed 64-bit range must come through exactly; a detour through a double
  // would round the upper one.
  ASSERT_TRUE(decode(R"({"ID":9223372036854775807})", d));
  EXPECT_EQ(d.ID, INT64_MAX);
  ASSERT_TRUE(decode(R"({"ID":-9223372036854775808})", d));
  EXPECT_EQ(d.ID, INT64_MIN);
  // A float member takes integers too, unsigned ones past the signed range included.
  ASSERT_TRUE(decode(R"({"Ratio":3})", d));
  EXPECT_EQ(d.Ratio, 3.0);
  ASSERT_TRUE(decode(R"({"Ratio":18446744073709551615})", d));
  // This number, 2^64 - 1, has no exact double. Text and literal round to the same nearest value,
  // so comparing for equality is sound.
  EXPECT_EQ(d.Ratio, 18446744073709551615.0);
  ASSERT_TRUE(decode(R"({"Ratio":-1.5e-7})", d));
  EXPECT_EQ(d.Ratio, -1.5e-7);
}

TEST(JsonReader, MatchesNamesWithoutRegardToCase) {
  static const struct {
    const char* text;
    const char* guid;
  } cases[] = {
      {R"({"DeviceGuid":"exact"})", "exact"},
      {R"({"deviceguid":"lower"})", "lower"},
      {R"({"DEVICEGUID":"upper"})", "upper"},
      {R"({"DeviceGUID":"member spelling"})", "member spelling"},
      // A later member for the same field wins, whatever its spelling.
      {R"({"DeviceGuid":"first","deviceGUID":"second"})", "second"},
      {R"({"deviceGUID":"first","DeviceGuid":"second"})", "second"},
      // Members out of declared order are found all the same.
      {R"({"Extra":1,"Holder":{},"ID":3,"DeviceGuid":"reordered"})", "reordered"},
      // Close but different names are not this field.
      {R"({"DeviceGuids":"no","Device_Guid":"no"})", ""},
  };
  for (const auto& c : cases) {
    // A new record for each row means an empty DeviceGUID shows that no name matched, not that an
    // earlier row's value was kept.
    Device d;
    ASSERT_TRUE(decode(c.text, d)) << c.text;
    EXPECT_EQ(d.DeviceGUID, c.guid) << c.text;
  }
}

// Two JSON names that differ only in case: an exact match goes to its own field, any other
// spelling to the first declared.
struct Twins {
  std::string lower;
  std::string upper;
  static constexpr auto fields() {
    return std::tuple{field("lower", "value", &Twins::lower), field("upper", "Value", &Twins::upper)};
  }
};

// "VALUE" equals neither name exactly and so lands in `lower`, which is declared first. The last
// row gives both names in reverse order, and each still reaches its own field.
TEST(JsonReader, PrefersAnExactNameMatch) {
  static const struct {
    const char* text;
    const char* lower;
    const char* upper;
  } cases[] = {
      {R"({"value":"a"})", "a", ""},
      {R"({"Value":"b"})", "", "b"},
      {R"({"VALUE":"c"})", "c", ""},
      {R"({"Value":"b","value":"a"})", "a", "b"},
  };
  for (const auto& c : cases) {
    Twins t;
    ASSERT_TRUE(decode(c.text, t)) << c.text;
    EXPECT_EQ(t.lower, c.lower) << c.text;
    EXPECT_EQ(t.upper, c.upper) << c.text;
  }
}

// "IDs" only begins like a field's name, so ID has to stay 7.
TEST(JsonReader, AbsentAndUnknownMembersLeaveValues) {
  Device d = populated();
  ASSERT_TRUE(decode(R"({"Unknown":{"deep":[1,{"x":"y"}]},"Other":"text","IDs":"not ID"})", d));
  expectSame(d, populated());
}

TEST(JsonReader, NullLeavesValuesButEmptiesLists) {
  Device d = populated();
  ASSERT_TRUE(decode(R"({"ID":null,"Ratio":null,"Online":null,"DeviceGuid":null,
      "Modified":null,"Tags":null,"Disks":null,"Holder":null,"Extra":null})",
                     d));
  // Only the two lists and the dynamic member change. Holder stays {"Ann", 40}: null for a nested
  // record neither resets nor clears it.
  Device want = populated();
  want.Tags.clear();
  want.Disks.clear();
  want.Extra = nullptr;  // a dynamic value takes null as it comes
  expectSame(d, want);
}

// A null element still takes a place in the list: Tags gets two entries and Disks three. They
// start from defaults and not from the old elements, so no trace of {"D:", 4} may remain.
TEST(JsonReader, NullElementsGiveDefaultElements) {
  Device d = populated();
  ASSERT_TRUE(decode(R"({"Tags":["a",null],"Disks":[null,{"Drive":"C:"},{"Free":null}]})", d));
  EXPECT_EQ(d.Tags, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(d.Disks, (std::vector<Disk>{{}, {"C:", 0}, {}}));
}

// The old tag is replaced, not added to, and an empty list empties the member. Holder starts as
// {"Ann", 40} and the text gives only Age, so the result is {"Ann", 41}.
TEST(JsonReader, ListsAreReplacedAndRecordsMerged) {
  Device d = populated();
  ASSERT_TRUE(decode(R"({"Tags":["new"],"Disks":[],"Holder":{"Age":41}})", d));
  EXPECT_EQ(d.Tags, (std::vector<std::string>{"new"}));
  EXPECT_TRUE(d.Disks.empty());
  EXPECT_EQ(d.Holder, (Owner{"Ann", 41}));  // a nested record keeps what the answer lacks
}

// Error texts are compared whole. They use the field's declared JSON name, so "deviceguid" in the
// text is reported as "DeviceGuid", and they add list positions and nested names to the path. An
// integer field goes by how the number is written: 1.0 and 1e2 are refused although their values
// are whole.
TEST(JsonReader, TypeMismatchFailsAndLeavesRecord) {
  static const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"ID":"12"})", R"(json: cannot decode string into field "ID" of type integer)"},
      {R"({"ID":true})", R"(json: cannot decode boolean into field "ID" of type integer)"},
      {R"({"ID":1.5})",
       R"(json: cannot decode number with a fraction or exponent into field "ID" of type integer)"},
      {R"({"ID":1.0})",
       R"(json: cannot decode number with a fraction or exponent into field "ID" of type integer)"},
      {R"({"ID":1e2})",
       R"(json: cannot decode number with a fraction or exponent into field "ID" of type integer)"},
      {R"({"ID":9223372036854775808})",
       R"(json: cannot decode number outside the 64-bit range into field "ID" of type integer)"},
      {R"({"ID":-9223372036854775809})",
       R"(json: cannot decode number outside the 64-bit range into field "ID" of type integer)"},
      {R"({"ID":[]})", R"(json: cannot decode array into field "ID" of type integer)"},
      {R"({"Ratio":"1.5"})", R"(json: cannot decode string into field "Ratio" of type float)"},
      {R"({"Ratio":false})", R"(json: cannot decode boolean into field "Ratio" of type float)"},
      {R"({"Online":1})", R"(json: cannot decode number into field "Online" of type boolean)"},
      {R"({"Online":"true"})", R"(json: cannot decode string into field "Online" of type boolean)"},
      {R"({"deviceguid":5})", R"(json: cannot decode number into field "DeviceGuid" of type string)"},
      {R"({"DeviceGuid":{}})", R"(json: cannot decode object into field "DeviceGuid" of type string)"},
      {R"({"Modified":"2023-05-22T09:39:12"})",
       R"(json: cannot decode string into field "Modified" of type timestamp (not RFC 3339 with a zone designator))"},
      {R"({"Modified":"22/05/2023 09:39"})",
       R"(json: cannot decode string into field "Modified" of type timestamp (not RFC 3339 with a zone designator))"},
      {R"({"Modified":1684741152})", R"(json: cannot decode number into field "Modified" of type timestamp)"},
      {R"({"Tags":{}})", R"(json: cannot decode object into field "Tags" of type list)"},
      {R"({"Tags":"a"})", R"(json: cannot decode string into field "Tags" of type list)"},
      {R"({"Tags":["a",1]})", R"(json: cannot decode number into field "Tags[1]" of type string)"},
      {R"({"Disks":[{"Free":1},{"Free":"x"}]})",
       R"(json: cannot decode string into field "Disks[1].Free" of type float)"},
      {R"({"Holder":[]})", R"(json: cannot decode array into field "Holder" of type object)"},
      {R"({"Holder":{"Age":"3"}})", R"(json: cannot decode string into field "Holder.Age" of type integer)"},
      // Members before the bad one are not kept either.
      {R"({"ID":99,"Tags":["n"],"Online":"x"})",
       R"(json: cannot decode string into field "Online" of type boolean)"},
  };
  for (const auto& c : cases) {
    // Starting from a full record shows that a failed decode is all or nothing: in the last row ID
    // and Tags are valid and come before the bad member, yet both must keep their old values.
    Device d = populated();
    auto status = decode(c.text, d);
    ASSERT_FALSE(status) << c.text;
    EXPECT_EQ(status.error().message(), c.message) << c.text;
    expectSame(d, populated());
  }
}

// Positions count from zero and null elements count too, so the fourth element is items[3]. The
// value found there must not appear in the message, and totalPages stays 9 although a valid 2 came
// before the fault.
TEST(JsonReader, FailurePathNamesListPositionAndNeverTheInput) {
  DevicePage page;
  page.totalPages = 9;
  auto status = decode(R"({"totalPages":2,"items":[{},null,{},{"Modified":"s3cr3t-value"}]})", page);
  ASSERT_FALSE(status);
  EXPECT_EQ(
      status.error().message(),
      R"(json: cannot decode string into field "items[3].Modified" of type timestamp (not RFC 3339 with a zone designator))");
  EXPECT_EQ(page.totalPages, 9);
  EXPECT_TRUE(page.items.empty());
}

// With no field to name, the message says "value" in place of a path.
TEST(JsonReader, TopLevelKinds) {
  static const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"[]", "json: cannot decode array into value of type object"},
      {"12", "json: cannot decode number into value of type object"},
      {R"("text")", "json: cannot decode string into value of type object"},
      {"true", "json: cannot decode boolean into value of type object"},
  };
  for (const auto& c : cases) {
    Device d = populated();
    auto status = decode(c.text, d);
    ASSERT_FALSE(status) << c.text;
    EXPECT_EQ(status.error().message(), c.message) << c.text;
    expectSame(d, populated());
  }

  // Null for a whole record is accepted and changes nothing, as it does for a nested one; white
  // space around it is allowed.
  Device d = populated();
  ASSERT_TRUE(decode(" null ", d));
  expectSame(d, populated());

  // The outermost value need not be a record: lists and plain numbers decode by the same rules,
  // names in any case included.
  std::vector<Disk> disks;
  ASSERT_TRUE(decode(R"([{"Drive":"C:"},{"drive":"D:","FREE":2}])", disks));
  EXPECT_EQ(disks, (std::vector<Disk>{{"C:", 0}, {"D:", 2}}));
  std::int64_t number = 5;
  ASSERT_TRUE(decode("-17", number));
  EXPECT_EQ(number, -17);
  // 17.5 does not fit an integer, and the -17 from the decode before it has to survive.
  EXPECT_FALSE(decode("17.5", number));
  EXPECT_EQ(number, -17);
}

// Several rows hold a valid ID of 99 before the fault, so a reader that stored members while still
// parsing would be caught. A number too large for a double counts as malformed text, not as a type
// that does not fit.
TEST(JsonReader, MalformedTextFailsBeforeAnythingIsStored) {
  static const char* const cases[] = {
      "",
      "   \n",
      R"({"ID":99,"Tags":["n"])",    // truncated
      R"({"ID":99} x)",              // trailing garbage
      R"({"ID":99}{})",              // two values
      R"({"ID":99,})",               // trailing comma
      R"({"ID":tru})",               // bad literal
      R"({"ID":99 // note
         })",                        // comments are not JSON
      R"({'ID':99})",                // single quotes
      "{\"DeviceGuid\":\"a\x01\"}",  // raw control character in text
      R"({"Ratio":1e400})",          // beyond a double
  };
  for (const char* text : cases) {
    Device d = populated();
    auto status = decode(text, d);
    ASSERT_FALSE(status) << text;
    // Only the start of the message is fixed here; the detail after it may vary with the fault.
    EXPECT_TRUE(status.error().message().starts_with("json: invalid JSON: ")) << status.error().message();
    expectSame(d, populated());
  }
}

// A surrogate escape without its partner is read as U+FFFD, so that one odd character does not
// cost the whole answer; a pair, an escaped backslash before "u" and other faults are as before.
TEST(JsonReader, ALoneSurrogateIsReadAsTheReplacementCharacter) {
  static const struct {
    const char* text;
    const char* name;  // nullptr: the text still fails
  } cases[] = {
      {R"({"DeviceGuid":"pc\ud800-1"})", "pc\xEF\xBF\xBD-1"},
      {R"({"DeviceGuid":"\uDBFF"})", "\xEF\xBF\xBD"},
      {R"({"DeviceGuid":"x\udc00"})", "x\xEF\xBF\xBD"},
      {R"({"DeviceGuid":"\ud800\ud800\udc00"})", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {R"({"DeviceGuid":"\\ud800"})", "\\ud800"},
      {R"({"DeviceGuid":"\ud800", "ID":tru})", nullptr},
      {R"({"DeviceGuid":"\ud800)", nullptr},
  };
  for (const auto& c : cases) {
    Device d;
    auto status = decode(c.text, d);
    if (c.name == nullptr) {
      EXPECT_FALSE(status) << c.text;
      continue;
    }
    ASSERT_THAT(status, testsupport::IsOk()) << c.text;
    EXPECT_EQ(d.DeviceGUID, c.name) << c.text;
  }
}

TEST(JsonReader, ParseErrorsDoNotQuoteTheInput) {
  // The marker sits after the value, inside a bad literal, after an overlong number and in an
  // unfinished text. The last row has only digits, which is why the loop also looks for "999".
  static const char* const cases[] = {
      R"({"ID":1} tokenSECRET)", R"({"ID":SECRET})", R"({"ID":1e999SECRET})", R"(["SECRET)", R"({"a":9e999})",
  };
  for (const char* text : cases) {
    auto value = parse(text);
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error().message().find("SECRET"), std::string::npos) << value.error().message();
    EXPECT_EQ(value.error().message().find("999"), std::string::npos) << value.error().message();
  }
}

TEST(JsonReader, RefusesNestingDeeperThanTheLimit) {
  // Builds `depth` opening brackets and as many closing ones: nested(3) is [[[]]].
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The limit itself is allowed and one level more is refused. The expected text spells out 512,
  // so a change to kMaxDepth needs a change here as well.
  EXPECT_TRUE(parse(nested(kMaxDepth)));
  auto deep = parse(nested(kMaxDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "json: invalid JSON: nested deeper than 512 levels");

  // Brackets inside text do not count, escaped quotes included; a text ending in an
  // escaped backslash does end there.
  EXPECT_TRUE(parse("[\"" + std::string(2000, '[') + "\\\"" + std::string(2000, '{') + "\"]"));
  // The text holds one escaped backslash and ends at the next quote, so the brackets after it
  // count: the outer list and kMaxDepth more make one level too many.
  EXPECT_FALSE(parse("[\"\\\\\"," + nested(kMaxDepth) + "]"));

  Device d = populated();
  // Even a dynamic member, which takes a value of any shape, is held to the limit. Nesting this
  // far beyond it has to end in an ordinary error with the record unchanged.
  auto status = decode(R"({"Extra":)" + nested(100000) + "}", d);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "json: invalid JSON: nested deeper than 512 levels");
  expectSame(d, populated());
}

// The names are out of alphabetical order at both levels, so a tree that sorted its members would
// print something else.
TEST(JsonReader, ParseKeepsDocumentOrder) {
  auto value = parse(R"({"b":1,"a":{"d":2,"c":3}})");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), R"({"b":1,"a":{"d":2,"c":3}})");
}

// Online does not fit, so the valid ID before it is not stored either and the record keeps its 7.
// The same tree then serves to decode that one member directly into d.ID, which gives 3.
TEST(JsonReader, DecodeValueUsesTheSameRules) {
  auto value = parse(R"({"ID":3,"Online":"no"})");
  ASSERT_TRUE(value);
  Device d = populated();
  EXPECT_FALSE(decodeValue(*value, d));
  expectSame(d, populated());
  ASSERT_TRUE(decodeValue((*value)["ID"], d.ID));
  EXPECT_EQ(d.ID, 3);
}

}  // namespace
}  // namespace common::json
