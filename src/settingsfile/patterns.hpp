// The six regular expressions of the settings-file format, compiled once, and the
// match-by-match replacement they are used with.
#pragma once

#include <re2/re2.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace settingsfile {

// A whole name part: optional "export", the name (group 1), surrounding white space.
extern const RE2 exportRegex;
// A whole value between single quotes (content in group 1).
extern const RE2 singleQuotesRegex;
// A whole value between double quotes (content in group 1).
extern const RE2 doubleQuotesRegex;
// A backslash and the character after it, unless that is a line feed.
extern const RE2 escapeRegex;
// A backslash and the character after it (group 1) unless that is "$"; line feed included.
extern const RE2 unescapeCharsRegex;
// A variable reference: optional backslash (1), "$" (2), optional "(" (3), optional "{",
// optional name of A-Z, 0-9 and "_" (4), optional "}".
extern const RE2 expandVarRegex;

// One match: groups[0] is the whole match, groups[i] group i (empty when it took no part).
using MatchGroups = std::span<const std::string_view>;

// Replaces every non-overlapping match of `pattern` in `text`, left to right, by what
// `replacement` returns for it. Replacements are inserted as they are, never scanned again.
std::string replaceMatches(std::string_view text, const RE2& pattern,
                           const std::function<std::string(MatchGroups)>& replacement);

}  // namespace settingsfile
