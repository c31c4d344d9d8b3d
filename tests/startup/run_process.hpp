// Runs a program as a child process with exactly the given environment and working
// directory, and collects its output and exit status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace startuptest {

struct ProcessResult {
  int exitStatus = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// `environment` holds "NAME=value" entries; nothing is inherited.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& environment,
                         const std::filesystem::path& workingDirectory);
// The same with command-line arguments after the program's name.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment,
                         const std::filesystem::path& workingDirectory);

}  // namespace startuptest
