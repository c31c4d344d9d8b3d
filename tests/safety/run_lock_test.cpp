// One lock file for every way a tenant's job runs: root by hand and the systemd unit's
// dynamic user take turns on it whoever made it, so neither is refused the file while the
// other holds its lock.
#include "safety/run_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "settingsfile/test_env.hpp"

namespace {

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 65533;

// Runs `step` in a child as `uid` with `mask` as its umask; the child's exit status.
template <typename Step>
int asUser(uid_t uid, mode_t mask, Step step) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::umask(mask);
    if (uid != kRoot && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(90);
    ::_exit(step());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RunLock, AFileOfAnotherUserIsSharedNotRefused) {
  if (::geteuid() != kRoot) GTEST_SKIP() << "needs root, to run as other users";
  const struct {
    const char* name;
    uid_t holder;
    mode_t holderMask;  // the systemd units run with UMask=0077
    uid_t prober;
  } cases[] = {
      {"root's file, a dynamic user probes", kRoot, 0022, kNobody},
      {"a dynamic user's file under umask 077, another user probes", kNobody, 0077, kOtherUser},
      {"a dynamic user's file under umask 077, root probes", kNobody, 0077, kRoot},
  };
  for (const auto& c : cases) {
    testenv::TempDir dir;
    // Like /run/lock: anyone may create a file there.
    std::filesystem::permissions(dir.path(),
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    const std::string path = (dir.path() / "larkbridge.lock").string();
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      ::umask(c.holderMask);
      if (c.holder != kRoot && (::setgid(c.holder) != 0 || ::setuid(c.holder) != 0)) ::_exit(90);
      const bool locked = larkbridge::lockRun(path).has_value();
      char byte = locked ? 'y' : 'n';
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(release[0], &byte, 1);
      ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << c.name;
    EXPECT_EQ(byte, 'y') << c.name;

    const int probed = asUser(c.prober, 0022, [&] {
      const auto free = larkbridge::probeRunLock(path);
      if (free) return 10;
      const auto* failure = free.error().payload<larkbridge::LockFailure>();
      return failure != nullptr && *failure == larkbridge::LockFailure::Held ? 11 : 12;
    });
    EXPECT_EQ(probed, 11) << c.name << ": 10 free, 11 held by the other run, 12 refused the file";

    (void)!::write(release[1], "x", 1);
    ::waitpid(holder, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  }
}

}  // namespace
