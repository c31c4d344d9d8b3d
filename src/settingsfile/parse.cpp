// Lines are all read before any is parsed, so that a read failure or an over-long line
// leaves nothing half-applied; a line that cannot be parsed ends the parsing at once.
#include "settingsfile/parse.hpp"

#include <algorithm>
#include <exception>
#include <vector>

#include "settingsfile/lines.hpp"
#include "settingsfile/patterns.hpp"
#include "settingsfile/value.hpp"
#include "settingsfile/white_space.hpp"

namespace settingsfile {
namespace {

std::vector<std::string_view> splitAtHashes(std::string_view line) {
  std::vector<std::string_view> segments;
  std::size_t hash;
  while ((hash = line.find('#')) != std::string_view::npos) {
    segments.push_back(line.substr(0, hash));
    line.remove_prefix(hash + 1);
  }
  segments.push_back(line);
  return segments;
}

// A segment with a lone quote opens or closes a quoted stretch that spans a "#".
bool togglesQuotes(std::string_view segment) {
  return std::ranges::count(segment, '"') == 1 || std::ranges::count(segment, '\'') == 1;
}

// Drops "#" comments but keeps a "#" that sits between quotes: the first segment always
// stays, a later one only while quotes are open or when it closes them.
std::string withoutComment(std::string_view line) {
  bool quotesAreOpen = false;
  std::vector<std::string_view> segmentsToKeep;
  for (std::string_view segment : splitAtHashes(line)) {
    if (togglesQuotes(segment)) {
      if (quotesAreOpen) {
        segmentsToKeep.push_back(segment);
        quotesAreOpen = false;
      } else {
        quotesAreOpen = true;
      }
    }
    if (segmentsToKeep.empty() || quotesAreOpen) segmentsToKeep.push_back(segment);
  }
  std::string kept;
  for (std::size_t i = 0; i < segmentsToKeep.size(); ++i) {
    if (i > 0) kept.push_back('#');
    kept.append(segmentsToKeep[i]);
  }
  return kept;
}

// The separator is the first ":" when it comes before any "=", else the first "=".
std::size_t separatorPosition(std::string_view line) {
  const std::size_t firstEquals = line.find('=');
  const std::size_t firstColon = line.find(':');
  if (firstColon != std::string_view::npos && firstColon < firstEquals) return firstColon;
  return firstEquals;
}

std::string nameOf(std::string_view namePart) {
  std::string name;
  if (RE2::FullMatch(namePart, exportRegex, &name)) return name;
  return std::string(namePart);
}

common::Status parseLines(const std::vector<std::string>& lines, EnvMap& envMap) {
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::string& line = lines[index];
    if (isIgnoredLine(line)) continue;
    auto parsed = parseLine(line, envMap);
    if (!parsed) {
      return common::fail(common::Error::withPayload(parsed.error().message(), LineFailure{index + 1}));
    }
    envMap.insert_or_assign(std::move(parsed->name), std::move(parsed->value));
  }
  return {};
}

}  // namespace

bool isIgnoredLine(std::string_view line) {
  const std::string_view trimmed = trimSpace(line);
  return trimmed.empty() || trimmed.starts_with('#');
}

common::Result<ParsedLine> parseLine(std::string_view line, const EnvMap& envMap) {
  if (line.empty()) return common::fail("zero length string");
  std::string uncommented;
  if (line.find('#') != std::string_view::npos) {
    uncommented = withoutComment(line);
    line = uncommented;
  }
  const std::size_t separator = separatorPosition(line);
  if (separator == std::string_view::npos) return common::fail("Can't separate key from value");
  return ParsedLine{nameOf(line.substr(0, separator)), parseValue(line.substr(separator + 1), envMap)};
}

Parsed Parse(std::istream& reader) {
  Parsed result;
  try {
    auto lines = readLines(reader);
    if (!lines) {
      result.status = common::fail(std::move(lines.error()));
      return result;
    }
    result.status = parseLines(*lines, result.envMap);
  } catch (const std::exception& e) {
    // A stream set to throw, or memory running out on a huge input.
    result.envMap.clear();
    result.status = common::fail("reading settings: {}", e.what());
  }
  return result;
}

}  // namespace settingsfile
