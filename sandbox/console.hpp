// The sandbox's own standard output: whole blocks written at once from any thread, and
// flushed, so a script reading the output sees each line as it happens.
#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

namespace sandbox {

class Console {
 public:
  // `out` is standard output, or standard error when standard output carries something else.
  Console(bool quiet, bool verbose, std::FILE* out = stdout) : out_(out), quiet_(quiet), verbose_(verbose) {}

  void always(std::string_view text);   // printed even with --quiet
  void show(std::string_view text);     // cards and the summary; not with --quiet
  void request(std::string_view text);  // one line per request, only with --verbose
  void error(std::string_view text);    // standard error
  bool verbose() const { return verbose_; }

 private:
  std::mutex mutex_;
  std::FILE* const out_;
  const bool quiet_;
  const bool verbose_;
};

}  // namespace sandbox
