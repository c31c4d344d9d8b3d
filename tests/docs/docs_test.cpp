// The documentation kept true by the code: every setting the program reads is documented in
// the settings reference, --help and env.example; every message that ends a run has its entry
// in the troubleshooting page; every link between the pages points at a file that exists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.hpp"
#include "startup/run_process.hpp"
#include "startup/setting_names.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = LARKBRIDGE_SOURCE_DIR;

// Text scanned by hand: std::regex recurses once a character, which a whole source tree
// (or a page, under a sanitizer's larger frames) turns into a stack overflow.

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Each run of blanks and line breaks as one space: pages wrap their lines anywhere.
std::string flattened(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (!isBlank(c)) {
      out.push_back(c);
    } else if (!out.empty() && out.back() != ' ') {
      out.push_back(' ');
    }
  }
  return out;
}

// The program's sources, each string literal that goes on after a line break joined.
std::string programSources() {
  std::string all;
  for (const auto& entry : fs::recursive_directory_iterator(kSource / "src")) {
    if (entry.path().extension() != ".cpp" && entry.path().extension() != ".hpp") continue;
    const std::string text = e2e::readFile(entry.path().string());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '"') {
        std::size_t next = i + 1;
        while (next < text.size() && isBlank(text[next])) ++next;
        const bool brokenLine = text.find('\n', i + 1) < next;
        if (brokenLine && next < text.size() && text[next] == '"') {
          i = next;  // "abc"  \n  "def" reads as "abcdef"
          continue;
        }
      }
      all.push_back(text[i]);
    }
    all.push_back('\n');
  }
  return all;
}

// The text of the string literal whose opening quote is at `quote`.
std::string literalAt(const std::string& text, std::size_t quote) {
  std::string literal;
  for (std::size_t i = quote + 1; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) literal.push_back(text[i++]);
    literal.push_back(text[i]);
  }
  return literal;
}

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
  const std::string reference = e2e::readFile((kSource / "docs/settings.md").string());
  const std::string example = e2e::readFile((kSource / "dist/env.example").string());
  const startuptest::ProcessResult help =
      startuptest::runProcess(LARKBRIDGE_BINARY, {"--help"}, {}, fs::temp_directory_path());
  ASSERT_EQ(help.exitStatus, 0);
  for (const std::string& name : names) {
    EXPECT_NE(reference.find("`" + name + "`"), std::string::npos) << name << " is not in docs/settings.md";
    EXPECT_NE(help.out.find(name), std::string::npos) << name << " is not in --help";
    EXPECT_NE(example.find(name), std::string::npos) << name << " is not in dist/env.example";
  }
}

// A message's format as the fixed parts between its values ("{}", "{:x}"), each flattened.
std::vector<std::string> fixedParts(const std::string& format) {
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{') {
      i = std::min(format.find('}', i), format.size());
      parts.push_back(flattened(part));
      part.clear();
    } else if (format.compare(i, 2, "\\n") == 0) {
      part.push_back(' ');
      ++i;
    } else {
      part.push_back(format[i]);
    }
  }
  parts.push_back(flattened(part));
  return parts;
}

// Whether the page holds the parts in order, each close after the one before it: one entry.
bool holds(const std::string& page, const std::vector<std::string>& parts) {
  constexpr std::size_t kEntry = 400;
  for (std::size_t from = 0; (from = page.find(parts.front(), from)) != std::string::npos; ++from) {
    std::size_t at = from + parts.front().size();
    bool all = true;
    for (std::size_t p = 1; p < parts.size() && all; ++p) {
      const std::string part = parts[p].starts_with(' ') ? parts[p].substr(1) : parts[p];
      const std::size_t found = part.empty() ? at : page.find(part, at);
      all = found != std::string::npos && found - at <= kEntry;
      if (all) at = found + part.size();
    }
    if (all) return true;
  }
  return false;
}

// Every message that ends a run, as its format: the fatal lines' and the settings' problems'.
std::set<std::string> fatalFormats(const std::string& sources) {
  std::set<std::string> formats;
  for (const std::string_view start : {"log::fatal(", "\"Environment variable", "\"Run timeout of"}) {
    for (std::size_t at = sources.find(start); at != std::string::npos; at = sources.find(start, at + 1)) {
      std::size_t quote = at;
      if (start.front() != '"') {
        quote = at + start.size();
        while (quote < sources.size() && isBlank(sources[quote])) ++quote;
        if (quote >= sources.size() || sources[quote] != '"') continue;
      }
      formats.insert(literalAt(sources, quote));
    }
  }
  return formats;
}

TEST(Documentation, EveryMessageThatEndsARunIsInTheTroubleshootingPage) {
  const std::set<std::string> formats = fatalFormats(programSources());
  ASSERT_GT(formats.size(), 20u) << "the sources no longer hold the fatal messages as this test expects";
  const std::string page = flattened(e2e::readFile((kSource / "docs/troubleshooting.md").string()));
  for (const std::string& format : formats) {
    std::vector<std::string> parts = fixedParts(format);
    std::size_t fixed = 0;
    for (const std::string& part : parts) fixed += flattened(part).size();
    if (fixed < 4) continue;  // only its values: nothing to look for
    std::erase_if(parts, [](const std::string& part) { return part.empty() || part == " "; });
    EXPECT_TRUE(holds(page, parts)) << "no entry for \"" << format << "\"";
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
    const std::string text = e2e::readFile(page.string());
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
