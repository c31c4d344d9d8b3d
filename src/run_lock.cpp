#include "run_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace larkbridge {

common::Status lockRun(const std::string& path) {
  // Close-on-exec: nothing the run starts may keep the lock after the run has ended.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int cause = errno;
    return common::fail(common::Error::withPayload(
        fmt::format("cannot open the lock file '{}': {}", path, std::strerror(cause)),
        LockFailure::Unusable));
  }
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int cause = errno;
    ::close(fd);
    if (cause == EWOULDBLOCK) {
      return common::fail(common::Error::withPayload(
          fmt::format("the lock file '{}' is held by another larkbridge run", path), LockFailure::Held));
    }
    return common::fail(common::Error::withPayload(
        fmt::format("cannot lock the lock file '{}': {}", path, std::strerror(cause)),
        LockFailure::Unusable));
  }
  // The descriptor stays open on purpose: the lock lasts as long as the process.
  return {};
}

}  // namespace larkbridge
