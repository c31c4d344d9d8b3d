// Applying settings files to the process environment.
#pragma once

#include <string>
#include <vector>

#include "common/error.hpp"
#include "settingsfile/settingsfile.hpp"

namespace settingsfile {

// The names to load: the given ones, or ".env" alone when none is given.
std::vector<std::string> filenamesOrDefault(const std::vector<std::string>& filenames);

// Reads and parses one file (relative names from the working directory). An error from
// opening the file is returned as it is, with no variables.
Parsed readFile(const std::string& filename);

// Sets each variable of a file's reading that the environment does not hold yet. A
// variable the environment cannot hold (empty name, "=" in the name, a zero byte) is
// skipped.
void apply(const EnvMap& envMap);

// Reads one file and sets each of its variables that the environment does not hold yet.
// A variable the environment cannot hold (empty name, "=" in the name, a zero byte) is
// skipped without an error. On a read or parse error nothing is set.
common::Status loadFile(const std::string& filename);

}  // namespace settingsfile
