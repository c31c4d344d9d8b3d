// One run at a time: an exclusive advisory lock (flock) on a lock file, held for the whole
// process. The kernel drops it when the process ends, however it ends, so a crash leaves
// no stale lock; the file itself stays and is reused by the next run.
#pragma once

#include <optional>
#include <string>

#include "common/error.hpp"

namespace larkbridge {

// Why the lock could not be had: another process holds it, or the file could not be
// created, opened or locked.
enum class LockFailure { Held, Unusable };

// Creates `path` when it is missing and takes its lock without waiting. On success the
// lock stays held until the process ends. A lock file removed or replaced while it was being
// locked is locked again, so that the lock held is always that of the file the path names.
// The error names the file; its payload is the LockFailure.
common::Status lockRun(const std::string& path);

// Called now and then while the run holds the lock: when the lock file has been removed or
// replaced, the file the path names now is locked too, so that a second run still finds the
// lock taken. The error says why that could not be done (another run was quicker).
std::optional<common::Error> keepLockNamed(const std::string& path);

// Takes the lock as lockRun does and lets it go at once: whether a run holds it now. For a
// dry run, which must neither race a run nor keep a scheduled one from starting.
common::Status probeRunLock(const std::string& path);

}  // namespace larkbridge
