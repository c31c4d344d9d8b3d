// Child processes for the tests and the benchmark: a program started with exactly the
// environment and working directory given, standard input from /dev/null, its output in
// files, and its end and resource use read with wait4.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace process {

struct Launch {
  std::vector<std::string> argv;         // argv[0] is the program's path
  std::vector<std::string> environment;  // "NAME=value" entries; nothing is inherited
  std::string directory;                 // the working directory
  std::string stdoutPath;                // created or emptied; standard output goes there
  std::string stderrPath;                // the same, for standard error; the same path joins both
};

// How a child ended and what it used.
struct Ended {
  int exitStatus = -1;                   // -1 when it did not exit normally (a signal)
  bool timedOut = false;                 // killed by waitWithin when its limit passed
  std::chrono::duration<double> wall{};  // from its start to its end
  std::chrono::duration<double> userCpu{};
  std::chrono::duration<double> systemCpu{};
  // wait4's ru_maxrss, which also counts the parent's pages the child held between fork and
  // exec: a large parent's size, not the program's (the benchmark measures through a helper).
  long peakRssKiB = 0;
};

class Child {
 public:
  // Starts the program; throws std::runtime_error when it cannot fork. A program that cannot
  // be started (no such file, no such directory) ends at once with exit status 127.
  explicit Child(const Launch& launch);
  ~Child();  // a child still running is killed and reaped
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Sends a signal to the child while it runs.
  void signal(int number) const;
  // The end, if it has come, without waiting.
  std::optional<Ended> poll();
  // Waits for the end.
  Ended wait();
  // Waits for the end; a child still running after `limit` is killed and ends timedOut.
  Ended waitWithin(std::chrono::milliseconds limit);

 private:
  std::optional<Ended> reap(bool block);

  pid_t pid_ = -1;
  std::optional<Ended> ended_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace process
