// fork and execve rather than posix_spawn: the child changes its working directory and
// opens its output files before it runs the program.
#include "process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace bench {
namespace {

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const std::string& text : texts) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

std::chrono::duration<double> seconds(const timeval& t) {
  return std::chrono::duration<double>(static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6);
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& dir, const std::string& stdoutPath, const std::string& stderrPath) {
  // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
  std::vector<char*> args = pointers(argv);
  std::vector<char*> environment = pointers(env);
  started_ = std::chrono::steady_clock::now();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(fmt::format("fork: {}", std::strerror(errno)));
  if (pid_ == 0) {
    // A benchmark stopped by a signal leaves no sandbox behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0) _exit(127);
    close(out);
    close(err);
    execve(args[0], args.data(), environment.data());
    _exit(127);
  }
}

Child::~Child() {
  if (pid_ > 0) {
    terminate();
    reap(true);
  }
}

void Child::terminate() {
  if (pid_ > 0) kill(pid_, SIGTERM);
}

std::optional<Usage> Child::reap(bool block) {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  rusage used{};
  pid_t ended = 0;
  do {
    ended = wait4(pid_, &status, block ? 0 : WNOHANG, &used);
  } while (ended < 0 && errno == EINTR);
  if (ended == 0) return std::nullopt;
  Usage usage;
  usage.wall = std::chrono::steady_clock::now() - started_;
  if (ended < 0) return usage;
  pid_ = -1;
  usage.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  usage.userCpu = seconds(used.ru_utime);
  usage.systemCpu = seconds(used.ru_stime);
  usage.peakRssKiB = used.ru_maxrss;  // kilobytes on Linux
  return usage;
}

Usage Child::wait() {
  auto usage = reap(true);
  return usage ? *usage : Usage{};
}

std::optional<Usage> Child::poll() { return reap(false); }

}  // namespace bench
