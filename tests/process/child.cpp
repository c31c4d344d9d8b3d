// fork and execve rather than posix_spawn: the child changes its working directory and opens
// its output files before it runs the program. Everything it needs (argv, environment, paths)
// is prepared before fork, so that between fork and exec it only makes system calls: a
// process with other threads (a test's fake server) could else deadlock it on a lock another
// thread held at fork time.
#include "process/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace process {
namespace {

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& text : texts) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

std::chrono::duration<double> seconds(const timeval& t) {
  return std::chrono::duration<double>(static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6);
}

// In the child, before exec: only async-signal-safe calls.
[[noreturn]] void becomeProgram(char* const* argv, char* const* environment, const char* directory,
                                const char* stdoutPath, const char* stderrPath, bool joined) {
  // A test or benchmark stopped by a signal leaves no program behind.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = joined ? out : open(stderrPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
      chdir(directory) != 0) {
    _exit(127);
  }
  execve(argv[0], argv, environment);
  _exit(127);
}

}  // namespace

Child::Child(const Launch& launch) {
  if (launch.argv.empty()) throw std::invalid_argument("process::Child: no program");
  const std::vector<char*> argv = pointers(launch.argv);
  const std::vector<char*> environment = pointers(launch.environment);
  const bool joined = launch.stdoutPath == launch.stderrPath;
  started_ = std::chrono::steady_clock::now();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    becomeProgram(argv.data(), environment.data(), launch.directory.c_str(), launch.stdoutPath.c_str(),
                  launch.stderrPath.c_str(), joined);
  }
}

Child::~Child() {
  if (ended_) return;
  signal(SIGKILL);
  reap(true);
}

void Child::signal(int number) const {
  if (!ended_) kill(pid_, number);
}

std::optional<Ended> Child::reap(bool block) {
  if (ended_) return ended_;
  int status = 0;
  rusage used{};
  pid_t got = 0;
  do {
    got = wait4(pid_, &status, block ? 0 : WNOHANG, &used);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return std::nullopt;
  Ended ended;
  ended.wall = std::chrono::steady_clock::now() - started_;
  if (got == pid_) {
    ended.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ended.userCpu = seconds(used.ru_utime);
    ended.systemCpu = seconds(used.ru_stime);
    ended.peakRssKiB = used.ru_maxrss;  // kilobytes on Linux
  }
  ended_ = ended;
  return ended_;
}

std::optional<Ended> Child::poll() { return reap(false); }

Ended Child::wait() { return *reap(true); }

Ended Child::waitWithin(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      signal(SIGKILL);
      Ended ended = *reap(true);
      ended.exitStatus = -1;
      ended.timedOut = true;
      ended_ = ended;
      return ended;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return *ended_;
}

}  // namespace process
