/*
 * Reads a setting's value from a file of its own through one descriptor: opened, checked to be a
 * regular file, read to its end under a size limit, then returned without its last line feed.
 */
#include "settingsfile/value_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace settingsfile {

namespace {

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a plain file";
}

}  // namespace

common::Result<std::string> ReadValueFile(const std::string& path) {
  // Opened without waiting, so that a FIFO nobody writes cannot hold start-up; then only a
  // regular file (a symbolic link is followed to one) is read.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return common::fail("open {}: {}", path, std::strerror(errno));
  struct stat info {};
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    const mode_t mode = info.st_mode;
    ::close(descriptor);
    return common::fail("{} is not a regular file ({})", path, kindOf(mode));
  }
  std::string content;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
    // A signal may interrupt the read before any byte arrives; the same read is simply tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno.
      const int error = errno;
      ::close(descriptor);
      return common::fail("read {}: {}", path, std::strerror(error));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // Checked after each append, so content passes the limit by at most one buffer; exactly 1 MiB
    // is still accepted.
    if (content.size() > kMaxValueFileBytes) {
      ::close(descriptor);
      return common::fail("{} is larger than 1 MiB", path);
    }
  }
  ::close(descriptor);
  // Only one is removed: "a\n\n" gives "a\n".
  if (content.ends_with('\n')) content.pop_back();
  return content;
}

}  // namespace settingsfile
