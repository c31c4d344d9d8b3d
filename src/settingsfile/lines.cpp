// The input is read in blocks rather than with getline, so that a line longer than the
// limit is refused after at most one block beyond the limit instead of being held whole.
#include "settingsfile/lines.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "settingsfile/settingsfile.hpp"

namespace settingsfile {
namespace {

void appendLine(std::vector<std::string>& lines, std::string& line) {
  if (line.ends_with('\r')) line.pop_back();
  lines.push_back(std::move(line));
  line.clear();
}

}  // namespace

common::Result<std::vector<std::string>> readLines(std::istream& reader) {
  std::vector<std::string> lines;
  std::string line;
  std::array<char, std::size_t{64} * 1024> block{};
  while (reader) {
    reader.read(block.data(), static_cast<std::streamsize>(block.size()));
    std::string_view rest(block.data(), static_cast<std::size_t>(reader.gcount()));
    while (!rest.empty()) {
      const std::size_t lineFeed = rest.find('\n');
      const std::string_view piece = rest.substr(0, lineFeed);
      if (line.size() + piece.size() > kMaxLineLength) {
        return common::fail(common::Error::withPayload(
            fmt::format("reading settings: line longer than {} bytes", kMaxLineLength),
            LineFailure{lines.size() + 1}));
      }
      line.append(piece);
      if (lineFeed == std::string_view::npos) break;
      appendLine(lines, line);
      rest.remove_prefix(lineFeed + 1);
    }
  }
  if (reader.bad()) return common::fail("reading settings: read error");
  if (!line.empty()) appendLine(lines, line);
  return lines;
}

}  // namespace settingsfile
