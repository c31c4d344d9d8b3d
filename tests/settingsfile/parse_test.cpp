// Parsing settings text without touching the environment: values beyond the format's own
// table (white space, invalid UTF-8, references), partial results and read failures.
#include "settingsfile/parse.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "settingsfile/settingsfile.hpp"

namespace {

using namespace std::string_literals;

settingsfile::Parsed parseText(const std::string& text) {
  std::istringstream input(text);
  return settingsfile::Parse(input);
}

TEST(Parse, ValuesOfOneLine) {
  static const struct {
    std::string line;
    std::string name;
    std::string value;
  } cases[] = {
      // White space is Unicode's, decoded at both ends of the value.
      {"A=\v\f x \r\t", "A", "x"},
      {"A=\xC2\xA0\xC2\x85x\xE3\x80\x80\xE2\x80\xA8\xE2\x80\xA9", "A", "x"},
      {"A=\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80 x", "A", "x"},
      {"A=x\xE3\x80", "A", "x\xE3\x80"},  // a truncated ideographic space is no space
      {"A=\xA0x\x85", "A", "\xA0x\x85"},  // continuation bytes alone are no space
      {"A= \xFF \xFE ", "A", "\xFF \xFE"},
      // The name keeps everything but the surrounding white space and "export".
      {" \t export\tB C\t=1", "B C", "1"},
      {"\vA=1", "\vA", "1"},  // vertical tab is no blank for the name
      {"export=1", "export", "1"},
      {"lower.case-name=1", "lower.case-name", "1"},
      {" \xFF =1", "\xFF", "1"},
      // Quotes are removed around any bytes, valid UTF-8 or not.
      {"A='\xFF'", "A", "\xFF"},
      {"A=\"\xFF\"", "A", "\xFF"},
      {"A=\"\\\xC3\xA9\"", "A", "\xC3\xA9"},  // backslash before a multi-byte character
      {"A=\"\\\xFF\"", "A", "\xFF"},
      {"A=''", "A", ""},
      {"A='", "A", "'"},
      {"A='x\"", "A", "'x\""},
      // Escapes in double quotes only.
      {"A=\"\\r\\t\\\"\\\\n\"", "A", "\rt\"\\n"},
      {"A='\\n'", "A", "\\n"},
      {"A=\"a\\$B\"", "A", "a$B"},
      // References.
      {"A=${B", "A", ""},
      {"A=$B}x", "A", "x"},
      {"A=${}", "A", "${}"},
      {"A=$", "A", "$"},
      {"A=$$", "A", "$$"},
      {"A=\\${B}", "A", "${B}"},
      {"A=$(B)", "A", ")"},  // "$(" is consumed with the reference
  };
  for (const auto& c : cases) {
    const settingsfile::Parsed parsed = parseText(c.line + "\n");
    ASSERT_TRUE(parsed.status.has_value()) << testing::PrintToString(c.line);
    ASSERT_EQ(parsed.envMap.size(), 1u) << testing::PrintToString(c.line);
    const auto& [name, value] = *parsed.envMap.begin();
    EXPECT_EQ(name, c.name) << testing::PrintToString(c.line);
    EXPECT_EQ(value, c.value) << testing::PrintToString(c.line);
  }
}

TEST(Parse, ReferencesSeeOnlyEarlierLinesOfTheSameText) {
  const settingsfile::Parsed parsed = parseText("B=1\nA=$(B)${B}$B_X$B\nC=$D\nD=late\nE='$B'\n");
  ASSERT_TRUE(parsed.status.has_value());
  EXPECT_EQ(parsed.envMap.at("A"), "1)11");
  EXPECT_EQ(parsed.envMap.at("C"), "");
  EXPECT_EQ(parsed.envMap.at("E"), "$B");
}

TEST(Parse, ParseErrorKeepsTheLinesBefore) {
  const settingsfile::Parsed parsed = parseText("A=1\n# comment\nJUSTANAME\nC=3\n");
  ASSERT_FALSE(parsed.status.has_value());
  EXPECT_EQ(parsed.status.error().message(), "Can't separate key from value");
  EXPECT_EQ(parsed.envMap, (settingsfile::EnvMap{{"A", "1"}}));
}

TEST(Parse, LineTooLongParsesNothing) {
  const settingsfile::Parsed parsed = parseText("A=1\nB=" + std::string(70000, 'x') + "\nC=3\n");
  EXPECT_FALSE(parsed.status.has_value());
  EXPECT_TRUE(parsed.envMap.empty());
}

// GCC 12 at -O3 warns falsely that "N" + std::string overlaps itself or writes past the
// largest object (GCC bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
TEST(Parse, HundredThousandNames) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "N" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  const settingsfile::Parsed parsed = parseText(text);
  ASSERT_TRUE(parsed.status.has_value());
  EXPECT_EQ(parsed.envMap.size(), 100000u);
  EXPECT_EQ(parsed.envMap.at("N99999"), "99999");
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Serves its text, then fails like a device that stops answering.
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  int_type underflow() override { throw std::runtime_error("device gone"); }

 private:
  std::string text_;
};

TEST(Parse, ReadErrorParsesNothing) {
  for (bool streamThrows : {false, true}) {
    FailingBuffer buffer("A=1\nB=2\n");
    std::istream input(&buffer);
    if (streamThrows) input.exceptions(std::ios::badbit);

    const settingsfile::Parsed parsed = settingsfile::Parse(input);

    EXPECT_FALSE(parsed.status.has_value()) << "stream throws: " << streamThrows;
    EXPECT_TRUE(parsed.envMap.empty()) << "stream throws: " << streamThrows;
  }
}

TEST(ParseLine, RefusesAnEmptyLineAndALineWithoutSeparator) {
  EXPECT_EQ(settingsfile::parseLine("", {}).error().message(), "zero length string");
  EXPECT_EQ(settingsfile::parseLine("A B", {}).error().message(), "Can't separate key from value");
  EXPECT_EQ(settingsfile::parseLine("A # B=1", {}).error().message(), "Can't separate key from value");
}

TEST(IsIgnoredLine, BlankAndCommentLines) {
  static const struct {
    std::string line;
    bool ignored;
  } cases[] = {
      {"", true},     {" \t\v\f\r", true}, {"\xC2\xA0\xE3\x80\x80", true},
      {"#", true},    {"  # A=1", true},   {"\xE2\x80\x83#x", true},
      {"A=1", false}, {"\xFF", false},     {"x # y", false},
      {"\0"s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settingsfile::isIgnoredLine(c.line), c.ignored) << testing::PrintToString(c.line);
  }
}

}  // namespace
