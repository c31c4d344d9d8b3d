// The environment is read once per file, just before applying it, so that only variables
// present before the file count as "already set": a name defined twice in one file still
// takes the file's last value.
#include "settingsfile/load.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <string_view>
#include <unordered_set>

namespace settingsfile {
namespace {

std::unordered_set<std::string> currentEnv() {
  std::unordered_set<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    names.emplace(text.substr(0, text.find('=')));
  }
  return names;
}

// setenv would cut a name or value at a zero byte and refuses an empty name or one with "=".
bool environmentCanHold(const std::string& name, const std::string& value) {
  return !name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos &&
         value.find('\0') == std::string::npos;
}

}  // namespace

std::vector<std::string> filenamesOrDefault(const std::vector<std::string>& filenames) {
  if (filenames.empty()) return {".env"};
  return filenames;
}

Parsed readFile(const std::string& filename) {
  // Opened by hand for the system's own reason of failure; the buffer closes the descriptor.
  const int descriptor = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    const int error = errno;
    return Parsed{{},
                  common::fail(common::Error::withPayload(
                      fmt::format("open {}: {}", filename, std::strerror(error)), OpenFailure{error}))};
  }
  __gnu_cxx::stdio_filebuf<char> buffer(descriptor, std::ios::in | std::ios::binary);
  std::istream file(&buffer);
  return Parse(file);
}

void apply(const EnvMap& envMap) {
  const std::unordered_set<std::string> present = currentEnv();
  for (const auto& [name, value] : envMap) {
    if (present.contains(name) || !environmentCanHold(name, value)) continue;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

common::Status loadFile(const std::string& filename) {
  Parsed parsed = readFile(filename);
  if (!parsed.status) return parsed.status;
  apply(parsed.envMap);
  return {};
}

common::Status Load(const std::vector<std::string>& filenames) {
  for (const std::string& filename : filenamesOrDefault(filenames)) {
    if (auto status = loadFile(filename); !status) return status;
  }
  return {};
}

}  // namespace settingsfile
