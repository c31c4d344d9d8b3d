#include "sandbox/console.hpp"

#include <cstdio>

namespace sandbox {

namespace {

void write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  if (!text.ends_with('\n')) std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void Console::always(std::string_view text) {
  std::lock_guard lock(mutex_);
  write(out_, text);
}

void Console::show(std::string_view text) {
  if (quiet_) return;
  std::lock_guard lock(mutex_);
  write(out_, text);
}

void Console::request(std::string_view text) {
  if (!verbose_) return;
  std::lock_guard lock(mutex_);
  write(out_, text);
}

void Console::error(std::string_view text) {
  std::lock_guard lock(mutex_);
  write(stderr, text);
}

}  // namespace sandbox
