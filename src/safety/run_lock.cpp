#include "safety/run_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace larkbridge {
namespace {

// The descriptor of the lock this process holds; after the lock is taken, only the thread
// that keeps it named changes it.
std::atomic<int> heldLock{-1};

common::Error unusable(std::string text) {
  return common::Error::withPayload(std::move(text), LockFailure::Unusable);
}

// Whether the path still names the file whose lock the descriptor holds: a lock file removed
// or replaced meanwhile would let the next run lock another file and go ahead beside this one.
bool stillNamed(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// The lock file, opened for its lock. Every way a tenant's job runs shares one lock file, root
// by hand and the unit's dynamic user alike: the file is left readable by all (a unit's umask
// would make it its user's alone), and a file that is another user's is opened for reading,
// since a lock needs no more.
int openLockFile(const std::string& path) {
  // Close-on-exec: nothing the run starts may keep the lock after the run has ended.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fd;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 0777) != 0644) {
    ::fchmod(fd, 0644);
  }
  return fd;
}

// The descriptor of the locked file, open and locked.
common::Result<int> takeLock(const std::string& path) {
  // A file removed or replaced between the open and the lock is opened and locked again; a few
  // tries, since only a process that keeps replacing it could make this loop on.
  constexpr int kTries = 10;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const int fd = openLockFile(path);
    if (fd < 0) {
      const int cause = errno;
      return common::fail(
          unusable(fmt::format("cannot open the lock file '{}': {}", path, std::strerror(cause))));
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
      return common::fail(
          unusable(fmt::format("cannot lock the lock file '{}': {}", path, std::strerror(cause))));
    }
    if (stillNamed(fd, path)) return fd;
    ::close(fd);
  }
  return common::fail(
      unusable(fmt::format("cannot lock the lock file '{}': it is replaced again and again", path)));
}

}  // namespace

common::Status lockRun(const std::string& path) {
  auto fd = takeLock(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  // The descriptor stays open on purpose: the lock lasts as long as the process.
  heldLock.store(*fd);
  return {};
}

std::optional<common::Error> keepLockNamed(const std::string& path) {
  const int fd = heldLock.load();
  if (fd < 0 || stillNamed(fd, path)) return std::nullopt;
  // The file was removed or replaced: its new one is locked too, so that the next run finds
  // it held. The old descriptor stays open; its lock is harmless.
  auto again = takeLock(path);
  if (!again) return std::move(again.error());
  heldLock.store(*again);
  return std::nullopt;
}

common::Status probeRunLock(const std::string& path) {
  auto fd = takeLock(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  ::close(*fd);
  return {};
}

}  // namespace larkbridge
