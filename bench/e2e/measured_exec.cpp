// larkbridge-measured-exec PEAK_FILE PROGRAM [ARGUMENT...]: runs PROGRAM with this process's
// environment, writes its peak resident memory (KiB) to PEAK_FILE and ends as it ended.
//
// Why a process in between: Linux counts in a child's peak resident memory (wait4's
// ru_maxrss) the pages it shared with its parent between fork and exec. The benchmark driver
// holds a large set's state, so a run it forked itself would report the driver's memory
// whenever that is larger than the run's own peak. Forked from this small process, the
// program's figure is its own.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>

namespace {

pid_t child = -1;

// A stop meant for the run reaches it.
void forward(int signal) {
  if (child > 0) kill(child, signal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: larkbridge-measured-exec PEAK_FILE PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = forward;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);

  child = fork();
  if (child < 0) {
    std::perror("larkbridge-measured-exec: fork");
    return 127;
  }
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage used{};
  while (wait4(child, &status, 0, &used) < 0) {
    if (errno != EINTR) {
      std::perror("larkbridge-measured-exec: wait4");
      return 127;
    }
  }
  if (std::FILE* out = std::fopen(argv[1], "w")) {
    std::fprintf(out, "%ld\n", used.ru_maxrss);  // kilobytes on Linux
    std::fclose(out);
  }
  if (WIFSIGNALED(status)) {
    // Ends by the same signal, so that the caller sees what the program saw.
    signal(WTERMSIG(status), SIG_DFL);
    kill(getpid(), WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
