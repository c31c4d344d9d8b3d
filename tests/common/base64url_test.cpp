#include "common/base64url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// RFC 4648's vectors without their padding, and the two characters base64url changes.
TEST(Base64url, EncodesAndDecodesEachRemainder) {
  static const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf"s, "-_-_"},
      {"\0\0"s, "AAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::base64url(c.bytes), c.text) << c.text;
    EXPECT_EQ(common::fromBase64url(c.text), c.bytes) << c.text;
  }
}

TEST(Base64url, RefusesWhatNoEncodingGives) {
  for (const char* text : {"Zg==", "Zm9v=", "Z", "Zm9vY", "Zm+v", "Zm/v", "Zm 9v", "Zm9v\n"}) {
    EXPECT_EQ(common::fromBase64url(text), std::nullopt) << text;
  }
}

}  // namespace
