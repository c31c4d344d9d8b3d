#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace common {

common::Status replaceFile(const std::string& path, std::string_view content) {
  const std::filesystem::path target(path);
  // In the same directory, so the rename stays within one file system; a leading dot keeps
  // node_exporter from reading the temporary file (it reads *.prom files only).
  std::string temporary =
      (target.parent_path() / fmt::format(".{}.XXXXXX", target.filename().string())).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return common::fail("creating a temporary file beside '{}': {}", path, std::strerror(errno));
  auto failWith = [&](std::string_view step) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return common::fail("{} '{}': {}", step, path, std::strerror(error));
  };
  // Readable by the monitoring user as a file written by umask would be.
  if (::fchmod(fd, 0644) != 0) return failWith("setting the mode of the file for");
  for (std::size_t written = 0; written < content.size();) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failWith("writing the file for");
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return failWith("flushing the file for");
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return common::fail("closing the file for '{}': {}", path, std::strerror(error));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return common::fail("renaming the new file over '{}': {}", path, std::strerror(error));
  }
  return {};
}

}  // namespace common
