#include "settingsfile/value_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace settingsfile {

common::Result<std::string> ReadValueFile(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return common::fail("open {}: {}", path, std::strerror(errno));
  std::string content;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(descriptor);
      return common::fail("read {}: {}", path, std::strerror(error));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > kMaxValueFileBytes) {
      ::close(descriptor);
      return common::fail("{} is larger than 1 MiB", path);
    }
  }
  ::close(descriptor);
  if (content.ends_with('\n')) content.pop_back();
  return content;
}

}  // namespace settingsfile
