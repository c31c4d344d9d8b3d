// The documentation kept true by the code: every setting the program reads is documented in
// the settings reference, --help and env.example; every message that ends a run has its entry
// in the troubleshooting page; every link between the pages points at a file that exists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "startup/run_process.hpp"
#include "startup/setting_names.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = LARKBRIDGE_SOURCE_DIR;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program's sources, string literals that continue on the next line joined.
std::string programSources() {
  std::string all;
  for (const auto& entry : fs::recursive_directory_iterator(kSource / "src")) {
    if (entry.path().extension() == ".cpp" || entry.path().extension() == ".hpp") {
      all += readText(entry.path());
      all += '\n';
    }
  }
  return std::regex_replace(all, std::regex("\"\\s*\\n\\s*\""), "");
}

// Each run of blanks and line breaks as one space: pages wrap their lines anywhere.
std::string flattened(const std::string& text) { return std::regex_replace(text, std::regex("\\s+"), " "); }

// The settings an operator gives: the program's own list of the names it reads, less those
// the HTTP library reads by itself (documented as a group) and the one systemd sets.
std::set<std::string> settingNames() {
  std::set<std::string> names;
  for (const larkbridge::SettingEntry& entry : larkbridge::kSettings) {
    if (entry.source == larkbridge::SettingSource::HttpLayer) continue;
    if (entry.name == "CREDENTIALS_DIRECTORY") continue;
    names.emplace(entry.name);
  }
  return names;
}

TEST(Documentation, EverySettingIsInTheReferenceTheHelpAndTheExample) {
  const std::set<std::string> names = settingNames();
  ASSERT_FALSE(names.empty());
  const std::string reference = readText(kSource / "docs/settings.md");
  const std::string example = readText(kSource / "dist/env.example");
  const startuptest::ProcessResult help =
      startuptest::runProcess(LARKBRIDGE_BINARY, {"--help"}, {}, fs::temp_directory_path());
  ASSERT_EQ(help.exitStatus, 0);
  for (const std::string& name : names) {
    EXPECT_NE(reference.find("`" + name + "`"), std::string::npos) << name << " is not in docs/settings.md";
    EXPECT_NE(help.out.find(name), std::string::npos) << name << " is not in --help";
    EXPECT_NE(example.find(name), std::string::npos) << name << " is not in dist/env.example";
  }
}

// A message's format as a pattern: its fixed parts in order, anything where a value goes.
std::regex patternOf(const std::string& format) {
  std::string pattern;
  std::size_t at = 0;
  static const std::regex kValue("\\{[^}]*\\}");
  const auto quoted = [](const std::string& text) {
    std::string out;
    for (const char c : flattened(text)) {
      if (c == ' ') {
        out += "\\s+";
      } else {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
      }
    }
    return out;
  };
  for (auto it = std::sregex_iterator(format.begin(), format.end(), kValue); it != std::sregex_iterator();
       ++it) {
    pattern += quoted(format.substr(at, static_cast<std::size_t>(it->position()) - at)) + ".*?";
    at = static_cast<std::size_t>(it->position() + it->length());
  }
  pattern += quoted(format.substr(at));
  return std::regex(pattern);
}

TEST(Documentation, EveryMessageThatEndsARunIsInTheTroubleshootingPage) {
  const std::string sources = programSources();
  static const std::regex kFatal(
      "log::fatal\\(\\s*\"([^\"]*)\"|\"(Environment variables? '[^\"]*)\"|\"(Run timeout of [^\"]*)\"");
  std::set<std::string> formats;
  for (auto it = std::sregex_iterator(sources.begin(), sources.end(), kFatal); it != std::sregex_iterator();
       ++it) {
    for (int group = 1; group <= 3; ++group) {
      if ((*it)[group].matched) formats.insert((*it)[group].str());
    }
  }
  ASSERT_GT(formats.size(), 20u) << "the sources no longer hold the fatal messages as this test expects";
  const std::string page = flattened(readText(kSource / "docs/troubleshooting.md"));
  for (const std::string& format : formats) {
    // Only its values: nothing to look for.
    if (std::regex_replace(format, std::regex("\\{[^}]*\\}|\\\\n|\\s"), "").size() < 4) continue;
    const std::string shown = std::regex_replace(format, std::regex("\\\\n"), " ");
    EXPECT_TRUE(std::regex_search(page, patternOf(shown))) << "no entry for \"" << format << "\"";
  }
}

TEST(Documentation, LinksBetweenThePagesPointAtFilesThatExist) {
  std::vector<fs::path> pages = {kSource / "README.md", kSource / "CHANGELOG.md", kSource / "ARCHITECTURE.md",
                                 kSource / "sandbox/README.md"};
  for (const auto& entry : fs::directory_iterator(kSource / "docs")) {
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  }
  static const std::regex kLink("\\]\\(([^)#\\s]+)(#[^)\\s]*)?\\)");
  std::size_t links = 0;
  for (const fs::path& page : pages) {
    const std::string text = readText(page);
    ASSERT_FALSE(text.empty()) << page;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kLink); it != std::sregex_iterator();
         ++it) {
      const std::string target = (*it)[1].str();
      if (target.find("://") != std::string::npos || target.starts_with("mailto:")) continue;
      ++links;
      EXPECT_TRUE(fs::exists(page.parent_path() / target)) << page.filename() << " links to " << target;
    }
  }
  EXPECT_GT(links, 20u);
}

}  // namespace
