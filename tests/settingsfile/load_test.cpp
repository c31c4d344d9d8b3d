// Loading settings files into the process environment: the format's table of lines and
// results, line endings and length limits, and files that must apply nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "settingsfile/settingsfile.hpp"
#include "settingsfile/test_env.hpp"
#include "support/matchers.hpp"

namespace {

using Variables = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct FileCase {
  std::optional<std::string> file;  // nullopt: there is no file
  Variables environment;            // set before loading (nullopt: unset)
  bool loads;
  Variables expected;  // after loading (nullopt: unset)
};

const FileCase kFileCases[] = {
    {std::nullopt, {}, false, {{"A", std::nullopt}}},
    {"A=1\n", {{"A", ""}}, true, {{"A", ""}}},
    {"A=1\n", {{"A", "env"}}, true, {{"A", "env"}}},
    {"A=\n", {}, true, {{"A", ""}}},
    {"export  A = one two \n", {}, true, {{"A", "one two"}}},
    {"exportA=1\n", {}, true, {{"exportA", "1"}, {"A", std::nullopt}}},
    {"A: one\n", {}, true, {{"A", "one"}}},
    {"A:B=C\n", {}, true, {{"A", "B=C"}}},
    {"A=B:C\n", {}, true, {{"A", "B:C"}}},
    {"A=1 # note\n", {}, true, {{"A", "1"}}},
    {"A=x#y\n", {}, true, {{"A", "x"}}},
    {"A=\"x # y\" # note\n", {}, true, {{"A", "x # y"}}},
    {"A='x#y'\n", {}, true, {{"A", "x#y"}}},
    {"\n   \n\t \nA=1\n   # note\n\n", {}, true, {{"A", "1"}}},
    {"B=1\nA=\"${B}2 $B \\$B\"\n", {}, true, {{"A", "12 1 $B"}, {"B", "1"}}},
    {"A=$HOME\n", {{"HOME", "/home/someone"}}, true, {{"A", ""}, {"HOME", "/home/someone"}}},
    {"A='$B'\n", {}, true, {{"A", "$B"}, {"B", std::nullopt}}},
    {"A=$b\n", {}, true, {{"A", "$b"}}},
    {"A=$Path\n", {}, true, {{"A", "ath"}}},
    {"P=7\nA=$Path\n", {}, true, {{"A", "7ath"}}},
    {"A=\"x\\ny\"\n", {}, true, {{"A", "x\ny"}}},
    {"A=x\\ny\n", {}, true, {{"A", "x\\ny"}}},
    {"A=\"a\\\\b\"\n", {}, true, {{"A", "a\\b"}}},
    {"A=\"a\\qb\"\n", {}, true, {{"A", "aqb"}}},
    {"A=\"open\n", {}, true, {{"A", "\"open"}}},
    {"A=1\nA=2\n", {}, true, {{"A", "2"}}},
    {"A=1\nB=$A\nA=2\n", {}, true, {{"A", "2"}, {"B", "1"}}},
    {"JUSTANAME\nA=1\n", {}, false, {{"A", std::nullopt}}},
    {"A=1\nJUSTANAME\nB=2\n", {}, false, {{"A", std::nullopt}, {"B", std::nullopt}}},
    {"A=1\nB=2\nJUSTANAME", {}, false, {{"A", std::nullopt}, {"B", std::nullopt}}},
    {"A=last line without a line feed", {}, true, {{"A", "last line without a line feed"}}},
    {"A=1\r", {}, true, {{"A", "1"}}},
    {"A=x\ry\n", {}, true, {{"A", "x\ry"}}},
};

std::string withCRLF(const std::string& text) {
  std::string converted;
  for (char c : text) {
    if (c == '\n') converted.push_back('\r');
    converted.push_back(c);
  }
  return converted;
}

std::set<std::string> namesOf(const FileCase& c) {
  std::set<std::string> names;
  for (const auto& [name, value] : c.environment) names.insert(name);
  for (const auto& [name, value] : c.expected) names.insert(name);
  return names;
}

void checkFileCase(const FileCase& c, const std::string& file, const std::string& label) {
  testenv::TempDir dir;
  testenv::ScopedUnset unset(namesOf(c));
  for (const auto& [name, value] : c.environment) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
  }
  const std::string path = c.file ? dir.write(".env", file) : (dir.path() / ".env").string();

  const common::Status status = settingsfile::Load({path});

  EXPECT_EQ(status.has_value(), c.loads) << label;
  for (const auto& [name, value] : c.expected) {
    EXPECT_EQ(testenv::getEnv(name), value) << label << "variable " << name;
  }
}

TEST(Load, FormatTableWithLineFeeds) {
  for (const FileCase& c : kFileCases) {
    checkFileCase(c, c.file.value_or(""), "file: " + testing::PrintToString(c.file) + "\n");
  }
}

TEST(Load, FormatTableWithCarriageReturnsAndLineFeeds) {
  for (const FileCase& c : kFileCases) {
    const std::string file = withCRLF(c.file.value_or(""));
    checkFileCase(c, file, "file: " + testing::PrintToString(file) + "\n");
  }
}

TEST(Load, LineLengthLimitCountsBytesBeforeTheLineFeed) {
  static const struct {
    std::size_t valueLength;
    const char* ending;
    bool loads;
  } cases[] = {
      {65533, "\n", true},                            // 65535 bytes before the line feed
      {65534, "\n", false},                           // 65536
      {65533, "", true},                              // a last line without a line feed
      {65534, "", false},     {65532, "\r\n", true},  // the carriage return is part of the line
      {65533, "\r\n", false}, {10 * 1024 * 1024, "\n", false},
  };
  for (const auto& c : cases) {
    testenv::TempDir dir;
    testenv::ScopedUnset unset({"A", "B"});
    const std::string value(c.valueLength, 'x');
    const std::string path = dir.write(".env", "B=before\nA=" + value + c.ending);

    const common::Status status = settingsfile::Load({path});

    const auto label = testing::Message() << "value of " << c.valueLength << " bytes, ending "
                                          << testing::PrintToString(std::string(c.ending));
    EXPECT_EQ(status.has_value(), c.loads) << label;
    EXPECT_EQ(testenv::getEnv("A"), c.loads ? std::optional(value) : std::nullopt) << label;
    EXPECT_EQ(testenv::getEnv("B"), c.loads ? std::optional<std::string>("before") : std::nullopt) << label;
  }
}

TEST(Load, FilesApplyInOrderUntilTheFirstFailure) {
  testenv::TempDir dir;
  testenv::ScopedUnset unset({"A", "B", "C"});
  const std::string first = dir.write("first", "A=1\nB=first\n");
  const std::string second = dir.write("second", "B=second\n");
  const std::string broken = dir.write("broken", "C=3\nJUSTANAME\n");
  const std::string never = dir.write("never", "C=never\n");

  EXPECT_FALSE(settingsfile::Load({first, second, broken, never}).has_value());

  EXPECT_EQ(testenv::getEnv("A"), "1");
  EXPECT_EQ(testenv::getEnv("B"), "first");  // set by the first file, so the second may not replace it
  EXPECT_EQ(testenv::getEnv("C"), std::nullopt);
}

TEST(Load, NoFileNamesMeansDotEnvInTheWorkingDirectory) {
  testenv::TempDir dir;
  testenv::ScopedUnset unset({"A"});
  dir.write(".env", "A=from working directory\n");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());

  const common::Status status = settingsfile::Load({});

  std::filesystem::current_path(previous);
  EXPECT_TRUE(status.has_value());
  EXPECT_EQ(testenv::getEnv("A"), "from working directory");
}

TEST(Load, VariablesTheEnvironmentRefusesAreSkippedSilently) {
  testenv::TempDir dir;
  testenv::ScopedUnset unset({"A", "B", "D", "E", "F"});
  using namespace std::string_literals;
  const std::string path =
      dir.write(".env", "A=1\nB\0C=2\nD=x\0y\n=empty name\n:colon too\nE\xff=bad\xfe\nF=3\n"s);

  EXPECT_TRUE(settingsfile::Load({path}).has_value());

  EXPECT_EQ(testenv::getEnv("A"), "1");
  EXPECT_EQ(testenv::getEnv("B"), std::nullopt);
  EXPECT_EQ(testenv::getEnv("D"), std::nullopt);
  EXPECT_EQ(testenv::getEnv("E\xff"), "bad\xfe");  // invalid UTF-8 is still a name and a value
  ::unsetenv("E\xff");
  EXPECT_EQ(testenv::getEnv("F"), "3");
}

TEST(Load, FilesThatCannotBeReadApplyNothing) {
  testenv::TempDir dir;
  testenv::ScopedUnset unset({"A"});
  std::filesystem::create_directory(dir.path() / "a-directory");
  EXPECT_FALSE(settingsfile::Load({(dir.path() / "a-directory").string()}).has_value());
  EXPECT_FALSE(settingsfile::Load({(dir.path() / "missing").string()}).has_value());

  const std::string locked = dir.write("locked", "A=1\n");
  ::chmod(locked.c_str(), 0);
  if (::access(locked.c_str(), R_OK) != 0) {  // root reads it anyway
    EXPECT_FALSE(settingsfile::Load({locked}).has_value());
    EXPECT_EQ(testenv::getEnv("A"), std::nullopt);
  }
}

TEST(Load, ManyLinesAreAllApplied) {
  testenv::TempDir dir;
  testenv::ScopedUnset unset({"A", "B"});
  std::string file;
  for (int i = 0; i < 100000; ++i) file += (i % 2 == 0 ? "A=" : "B=$A ") + std::to_string(i) + "\n";
  const std::string path = dir.write(".env", file);

  EXPECT_TRUE(settingsfile::Load({path}).has_value());

  EXPECT_EQ(testenv::getEnv("A"), "99998");
  EXPECT_EQ(testenv::getEnv("B"), "99998 99999");
}

// Random input either loads or changes nothing; either way variables that were already
// set keep their values. Even seeds are raw random bytes; odd seeds are "name=value" lines
// with random names and values full of the format's special characters, which must load.
std::string junkFor(unsigned seed) {
  static constexpr char kNameBytes[] = "AB_ \t\x80\xff";
  static constexpr char kValueBytes[] = "AB_=:#'\"\\$({})\r\t \0\x01\x7f\x80\xc3\xe2\xff";
  std::mt19937 random(seed);
  std::string junk;
  if (seed % 2 == 0) {
    for (int i = 0; i < 20000; ++i) junk.push_back(static_cast<char>(random() & 0xff));
    return junk;
  }
  for (int line = 0; line < 500; ++line) {
    for (unsigned i = random() % 6; i > 0; --i)
      junk.push_back(kNameBytes[random() % (sizeof(kNameBytes) - 1)]);
    junk.push_back('=');
    for (unsigned i = random() % 20; i > 0; --i)
      junk.push_back(kValueBytes[random() % (sizeof(kValueBytes) - 1)]);
    junk.push_back('\n');
  }
  return junk;
}

TEST(Load, JunkAppliesAllOrNothingAndNeverReplacesTheEnvironment) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    testenv::EnvironmentRestorer restorer;
    testenv::TempDir dir;
    const std::string path = dir.write(".env", junkFor(seed));

    const common::Status status = settingsfile::Load({path});

    const std::vector<std::string> after = testenv::environmentEntries();
    const std::set<std::string> afterSet(after.begin(), after.end());
    for (const std::string& entry : restorer.before()) {
      EXPECT_TRUE(afterSet.contains(entry)) << "seed " << seed << ": " << entry << " changed";
    }
    if (seed % 2 == 1) {
      EXPECT_THAT(status, testsupport::IsOk()) << "seed " << seed;
      EXPECT_GT(after.size(), restorer.before().size()) << "seed " << seed;
    } else if (!status) {
      EXPECT_EQ(after, restorer.before()) << "seed " << seed;
    }
  }
}

}  // namespace
