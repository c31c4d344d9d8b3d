// References take their values from the lines already parsed and never from the process
// environment, so a file means the same thing whatever environment it is loaded into.
#include "settingsfile/value.hpp"

#include "settingsfile/patterns.hpp"
#include "settingsfile/white_space.hpp"

namespace settingsfile {
namespace {

std::string lineBreakEscapes(MatchGroups match) {
  const char escaped = match[0][1];
  if (escaped == 'n') return "\n";
  if (escaped == 'r') return "\r";
  return std::string(match[0]);
}

std::string unescapedCharacter(MatchGroups match) { return std::string(match[1]); }

std::string doubleQuotedContent(std::string_view content) {
  const std::string withLineBreaks = replaceMatches(content, escapeRegex, lineBreakEscapes);
  return replaceMatches(withLineBreaks, unescapeCharsRegex, unescapedCharacter);
}

}  // namespace

std::string parseValue(std::string_view value, const EnvMap& envMap) {
  value = trimSpace(value);
  if (value.size() < 2) return std::string(value);

  const bool singleQuoted = RE2::FullMatch(value, singleQuotesRegex);
  const bool doubleQuoted = RE2::FullMatch(value, doubleQuotesRegex);
  if (singleQuoted || doubleQuoted) value = value.substr(1, value.size() - 2);
  if (singleQuoted) return std::string(value);
  if (doubleQuoted) return expandVariables(doubleQuotedContent(value), envMap);
  return expandVariables(value, envMap);
}

std::string expandVariables(std::string_view value, const EnvMap& envMap) {
  return replaceMatches(value, expandVarRegex, [&envMap](MatchGroups match) {
    const std::string_view whole = match[0];
    const std::string_view backslash = match[1];
    const std::string_view name = match[4];
    if (!backslash.empty()) return std::string(whole.substr(1));
    if (!name.empty()) {
      const auto found = envMap.find(std::string(name));
      return found == envMap.end() ? std::string() : found->second;
    }
    return std::string(whole);
  });
}

}  // namespace settingsfile
