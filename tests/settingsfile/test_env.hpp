// Test helpers for code that reads files and writes the process environment: a temporary
// directory, and guards that put the environment back as it was.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testenv {

// A fresh directory under the system's temporary directory, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "larkbridge-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` byte for byte to the named file and returns its full path.
  // The file is its owner's alone, as a settings file should be (mode 600).
  std::string write(const std::string& name, const std::string& content) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream(file, std::ios::binary) << content;
    std::filesystem::permissions(file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

inline std::optional<std::string> getEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Unsets the given names for the guard's lifetime and restores their earlier values.
class ScopedUnset {
 public:
  explicit ScopedUnset(std::set<std::string> names) {
    for (const std::string& name : names) {
      saved_.push_back({name, getEnv(name)});
      ::unsetenv(name.c_str());
    }
  }
  ~ScopedUnset() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ScopedUnset(const ScopedUnset&) = delete;
  ScopedUnset& operator=(const ScopedUnset&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every entry of the process environment ("NAME=value"), in order.
inline std::vector<std::string> environmentEntries() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

// Removes every variable added since the guard was made and puts back changed values.
class EnvironmentRestorer {
 public:
  EnvironmentRestorer() : before_(environmentEntries()) {}
  ~EnvironmentRestorer() {
    const std::set<std::string> keep(before_.begin(), before_.end());
    for (const std::string& entry : environmentEntries()) {
      if (!keep.contains(entry)) ::unsetenv(entry.substr(0, entry.find('=')).c_str());
    }
    for (const std::string& entry : before_) {
      const std::size_t equals = entry.find('=');
      if (equals != std::string::npos) {
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
      }
    }
  }
  EnvironmentRestorer(const EnvironmentRestorer&) = delete;
  EnvironmentRestorer& operator=(const EnvironmentRestorer&) = delete;

  const std::vector<std::string>& before() const { return before_; }

 private:
  std::vector<std::string> before_;
};

}  // namespace testenv
