// The reader's fast path (decoding from the parser's events) must give exactly what the
// tree-based reader gives: the same record, or the same error text. Each case is decoded
// both ways and compared.
#include "common/json/event_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/printer.hpp"
#include "common/json/reader.hpp"

namespace common::json {
namespace {

struct Part {
  std::string Name;
  double Weight = 0;
  static constexpr auto fields() {
    return std::tuple{field("Name", &Part::Name), field("Weight", &Part::Weight)};
  }
};

// Every member type the fast path takes, and no dynamic value (which keeps a record on the
// tree-based reader).
struct Gadget {
  std::int64_t ID = 0;
  double Ratio = 0;
  bool Online = false;
  std::string Os;
  Timestamp Modified;
  std::vector<std::string> Tags;
  std::vector<Part> Parts;
  Part Main;
  static constexpr auto fields() {
    return std::tuple{field("ID", &Gadget::ID),
                      field("Ratio", &Gadget::Ratio),
                      field("Online", &Gadget::Online),
                      field("Os", "OS", &Gadget::Os),
                      field("Modified", &Gadget::Modified),
                      field("Tags", &Gadget::Tags),
                      field("Parts", &Gadget::Parts),
                      field("Main", &Gadget::Main)};
  }
};

static_assert(detail::eventDecodable<Gadget>());
static_assert(detail::eventDecodable<std::vector<Gadget>>());

// A record with values everywhere, so that what a decode leaves alone shows.
Gadget populated() {
  Gadget g;
  g.ID = 7;
  g.Ratio = 2.5;
  g.Online = true;
  g.Os = "old";
  g.Modified = Timestamp::fromUnix(1684741152, 0, 0, "UTC");
  g.Tags = {"kept"};
  g.Parts = {Part{"P", 1}};
  g.Main = Part{"M", 2};
  return g;
}

// The tree-based reader's outcome: the printed record, or the error text.
template <class T>
std::string throughTree(std::string_view text, T start) {
  auto tree = parse(text);
  if (!tree) return "error: " + tree.error().message();
  if (auto decoded = decodeValue(*tree, start); !decoded) return "error: " + decoded.error().message();
  return printed(start);
}

template <class T>
std::string throughDecode(std::string_view text, T start) {
  if (auto decoded = decode(text, start); !decoded) return "error: " + decoded.error().message();
  return printed(start);
}

TEST(JsonEventReader, GivesWhatTheTreeGives) {
  static const char* const cases[] = {
      // Plain records, members in and out of declared order, names in any case.
      R"({"ID":1,"Ratio":0.5,"Online":false,"OS":"Linux","Modified":"2023-05-22T09:39:12.5+02:00",
          "Tags":["a","b"],"Parts":[{"Name":"x","Weight":3}],"Main":{"Weight":4}})",
      R"({"main":{"name":"m"},"os":"lower","id":-9223372036854775808,"RATIO":18446744073709551615})",
      R"({"Os":"member spelling","Tags":[],"Parts":[]})",
      // Null: values stay, lists empty, list elements default.
      R"({"ID":null,"Ratio":null,"Online":null,"OS":null,"Modified":null,"Tags":null,"Parts":null,"Main":null})",
      R"({"Tags":["a",null],"Parts":[null,{"Name":"n"},{"Weight":null}]})",
      // Unknown members of every shape, nested deeply, are skipped.
      R"({"Unknown":{"deep":[1,{"x":[[],{}]}],"more":null},"Other":"t","IDs":"x","ID":3})",
      R"({"Unknown":[{"ID":"not this one"}],"Main":{"Unknown":{"Name":5},"Name":"inner"}})",
      // The same field named twice: the tree keeps one value per exact name, in the place
      // of its first occurrence.
      R"({"OS":"first","os":"second"})",
      R"({"os":"a","OS":"b","os":"c"})",
      R"({"ID":"text first","ID":5})",
      R"({"Main":{"Name":"a"},"Main":{"Weight":9}})",
      R"({"Tags":["a"],"tags":["b"],"Tags":null})",
      // Types that do not fit, at any depth.
      R"({"ID":"12"})",
      R"({"ID":1.0})",
      R"({"ID":9223372036854775808})",
      R"({"Ratio":"1"})",
      R"({"Online":1})",
      R"({"OS":5})",
      R"({"Modified":"2023-05-22T09:39:12"})",
      R"({"Modified":12})",
      R"({"Tags":{}})",
      R"({"Tags":[1]})",
      R"({"Parts":[{"Name":"ok"},{"Weight":"heavy"}]})",
      R"({"Main":[]})",
      R"([])",
      R"("text")",
      R"(null)",
      // Text that is not well-formed wins over a type that does not fit.
      R"({"ID":"12",)",
      R"({"ID":1} trailing)",
      R"({"ID":1e999})",
      R"()",
      R"(   )",
      R"({"ID":01})",
  };
  for (const char* text : cases) {
    EXPECT_EQ(throughDecode(text, populated()), throughTree(text, populated())) << text;
  }
}

TEST(JsonEventReader, ListsOfRecordsAndNestingLimit) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const std::string deepUnknown = R"({"Unknown":)" + deep + "}";
  const std::string atLimit = R"({"Unknown":)" + std::string(511, '[') + std::string(511, ']') + "}";
  const std::string list = R"([{"ID":1},null,{"ID":2,"Parts":[{"Name":"p"}]}])";
  for (const std::string& text : {deepUnknown, atLimit}) {
    EXPECT_EQ(throughDecode(text, populated()), throughTree(text, populated())) << text.substr(0, 20);
  }
  EXPECT_EQ(throughDecode(list, std::vector<Gadget>{}), throughTree(list, std::vector<Gadget>{}));
  EXPECT_EQ(throughDecode(deep, std::vector<Gadget>{}), throughTree(deep, std::vector<Gadget>{}));
}

TEST(JsonEventReader, FailureLeavesTheRecordAsItWas) {
  Gadget g = populated();
  EXPECT_FALSE(decode(R"({"ID":5,"OS":"new","Tags":["x"],"Parts":[{"Weight":"heavy"}]})", g));
  EXPECT_EQ(printed(g), printed(populated()));
}

}  // namespace
}  // namespace common::json
