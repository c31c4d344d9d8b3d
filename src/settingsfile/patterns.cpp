// The patterns are RE2 syntax, and RE2 already gives "\s" the meaning the format needs
// (tab, line feed, form feed, carriage return, space: no vertical tab) and "." the
// meaning "any character but line feed", so the pattern texts are used unchanged.
//
// They are compiled for Latin-1 input, that is byte by byte. For valid UTF-8 this gives
// the same matches: every pattern's fixed parts are ASCII, and no match can begin or end
// inside a multi-byte character. The difference is invalid UTF-8: in UTF-8 mode RE2's "."
// and "[^$]" never match an invalid byte, so a value such as '<0xFF>' would lose its
// quoting and a name with such a byte would keep its surrounding blanks. Byte mode treats
// each invalid byte as one character, as a value from any other source would be treated.
#include "settingsfile/patterns.hpp"

#include <vector>

namespace settingsfile {
namespace {

RE2::Options byteOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

}  // namespace

const RE2 exportRegex(R"re(^\s*(?:export\s+)?(.*?)\s*$)re", byteOptions());
const RE2 singleQuotesRegex(R"re(\A'(.*)'\z)re", byteOptions());
const RE2 doubleQuotesRegex(R"re(\A"(.*)"\z)re", byteOptions());
const RE2 escapeRegex(R"re(\\.)re", byteOptions());
const RE2 unescapeCharsRegex(R"re(\\([^$]))re", byteOptions());
const RE2 expandVarRegex(R"re((\\)?(\$)(\()?\{?([A-Z0-9_]+)?\}?)re", byteOptions());

std::string replaceMatches(std::string_view text, const RE2& pattern,
                           const std::function<std::string(MatchGroups)>& replacement) {
  const int groupCount = 1 + pattern.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(groupCount));
  std::vector<std::string_view> groups(pieces.size());
  std::string result;
  result.reserve(text.size());
  std::size_t position = 0;
  while (position <= text.size() &&
         pattern.Match(text, position, text.size(), RE2::UNANCHORED, pieces.data(), groupCount)) {
    const auto matchBegin = static_cast<std::size_t>(pieces[0].data() - text.data());
    const std::size_t matchEnd = matchBegin + pieces[0].size();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      groups[i] = pieces[i].data() == nullptr ? std::string_view() : std::string_view(pieces[i]);
    }
    result.append(text.substr(position, matchBegin - position));
    result.append(replacement(groups));
    if (matchEnd == matchBegin) {
      // An empty match would be found again at the same place: keep one byte and go on.
      if (matchEnd < text.size()) result.push_back(text[matchEnd]);
      position = matchEnd + 1;
    } else {
      position = matchEnd;
    }
  }
  if (position < text.size()) result.append(text.substr(position));
  return result;
}

}  // namespace settingsfile
