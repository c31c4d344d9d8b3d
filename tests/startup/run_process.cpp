#include "startup/run_process.hpp"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "process/child.hpp"

namespace startuptest {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The output files live apart from the working directory, whose content the tests check.
struct OutputDir {
  OutputDir() {
    std::string pattern = (fs::temp_directory_path() / "larkbridge-output-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~OutputDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& environment,
                         const std::filesystem::path& workingDirectory) {
  return runProcess(program, {}, environment, workingDirectory);
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment,
                         const std::filesystem::path& workingDirectory) {
  const OutputDir output;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  process::Child child(process::Launch{std::move(argv), environment, workingDirectory.string(),
                                       (output.path / "out").string(), (output.path / "err").string()});
  ProcessResult result;
  result.exitStatus = child.wait().exitStatus;
  result.out = readFile(output.path / "out");
  result.err = readFile(output.path / "err");
  return result;
}

}  // namespace startuptest
