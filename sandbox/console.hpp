// The sandbox's own standard output: whole blocks written at once from any thread, and
// flushed, so a script reading the output sees each line as it happens.
#pragma once

#include <mutex>
#include <string_view>

namespace sandbox {

class Console {
 public:
  Console(bool quiet, bool verbose) : quiet_(quiet), verbose_(verbose) {}

  void always(std::string_view text);   // printed even with --quiet
  void show(std::string_view text);     // cards and the summary; not with --quiet
  void request(std::string_view text);  // one line per request, only with --verbose
  void error(std::string_view text);    // standard error
  bool verbose() const { return verbose_; }

 private:
  std::mutex mutex_;
  const bool quiet_;
  const bool verbose_;
};

}  // namespace sandbox
