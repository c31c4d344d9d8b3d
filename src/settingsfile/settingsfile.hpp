// The settings file loader: reads ".env"-style files of NAME=value lines and fills the
// process environment with the variables it does not hold yet.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"

namespace settingsfile {

// Variable name to value, as defined by one file; a later line replaces an earlier one.
using EnvMap = std::unordered_map<std::string, std::string>;

// What Parse read: the variables gathered so far and whether the whole input was read and
// parsed. On failure envMap holds the lines parsed before the failing one (nothing when
// the reading itself failed).
struct Parsed {
  EnvMap envMap;
  common::Status status;
};

// Beside an error about one line of a file: that line's number, counted from 1. The error's
// text gives the reason and never the line's content, which may hold a secret.
struct LineFailure {
  std::size_t line = 0;
};
// Beside an error from opening a file: the system's error number (ENOENT: no such file).
struct OpenFailure {
  int error = 0;
};

// Applies the named files in order (".env" in the working directory when none is named),
// never replacing a variable that the environment already holds. The first failing file
// ends Load with its error: nothing of that file is applied, files before it stay applied.
common::Status Load(const std::vector<std::string>& filenames = {});

// Reads settings text from any byte source; does not touch the environment.
Parsed Parse(std::istream& reader);

}  // namespace settingsfile
