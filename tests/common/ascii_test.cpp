// ASCII text helpers: blanks trimmed from either end by the set given, digits read without
// sign, blank or overflow.
#include "common/ascii.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(Ascii, TrimsTheBlanksOfTheSetGivenAtEitherEnd) {
  static const struct {
    std::string_view text;
    std::string_view blanks;
    std::string_view start, end, both;
  } cases[] = {
      {" \tvalue \t", common::kSpaceAndTab, "value \t", " \tvalue", "value"},
      {"a b", common::kSpaceAndTab, "a b", "a b", "a b"},  // inner blanks stay
      {" \t ", common::kSpaceAndTab, "", "", ""},
      {"", common::kSpaceAndTab, "", "", ""},
      {"\r\nvalue\r\n", common::kSpaceAndTab, "\r\nvalue\r\n", "\r\nvalue\r\n", "\r\nvalue\r\n"},
      {"\v\f zoe@example.com\n\r", common::kWhiteSpace, "zoe@example.com\n\r", "\v\f zoe@example.com",
       "zoe@example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(common::trimmedStart(c.text, c.blanks), c.start);
    EXPECT_EQ(common::trimmedEnd(c.text, c.blanks), c.end);
    EXPECT_EQ(common::trimmed(c.text, c.blanks), c.both);
  }
}

TEST(Ascii, ReadsDigitsAloneAsANumber) {
  static const struct {
    std::string_view text;
    bool digits;
    std::optional<std::int64_t> number;
  } cases[] = {
      {"0", true, 0},
      {"120", true, 120},
      {"007", true, 7},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", true, std::nullopt},  // past int64
      {"", false, std::nullopt},
      {"-1", false, std::nullopt},
      {"+1", false, std::nullopt},
      {" 1", false, std::nullopt},
      {"1.5", false, std::nullopt},
      {"١", false, std::nullopt},  // a digit, but not an ASCII one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(common::allDigits(c.text), c.digits);
    EXPECT_EQ(common::parseDigits(c.text), c.number);
  }
}

}  // namespace
