// Replacing a file whole, and what a failure leaves.
#include "common/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "settingsfile/test_env.hpp"

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ReplaceFile, ReplacesTheWholeFileAndLeavesNothingBeside) {
  testenv::TempDir dir;
  const std::string path = dir.write("summary.json", "an older and much longer content than the new one\n");
  ASSERT_TRUE(common::replaceFile(path, "new\n"));
  EXPECT_EQ(readFile(path), "new\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(ReplaceFile, AFailureNamesThePathAndKeepsTheOldFile) {
  testenv::TempDir dir;
  // A directory in the way of the rename: the temporary file is written, the rename fails.
  const std::filesystem::path blocked = dir.path() / "blocked";
  std::filesystem::create_directory(blocked);
  std::ofstream(blocked / "inside") << "x";
  const auto renamed = common::replaceFile(blocked.string(), "content\n");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().message().rfind("renaming the new file over '" + blocked.string() + "': ", 0), 0u)
      << renamed.error().message();
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);  // the directory alone: the temporary file is gone

  const auto missing = common::replaceFile((dir.path() / "no-such-dir" / "f").string(), "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("creating a temporary file beside '", 0), 0u);
}

}  // namespace
