// One line of a settings file: whether it is ignored, and its name and value.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "settingsfile/settingsfile.hpp"

namespace settingsfile {

struct ParsedLine {
  std::string name;
  std::string value;
};

// True for a blank line and for a line whose first non-blank character is "#".
bool isIgnoredLine(std::string_view line);

// The name and value of one line; references in the value are resolved against envMap
// (the lines before this one). Fails with "zero length string" for an empty line and
// "Can't separate key from value" for a line without "=" or ":".
common::Result<ParsedLine> parseLine(std::string_view line, const EnvMap& envMap);

}  // namespace settingsfile
