// Child processes of the benchmark: started with an exact environment and working
// directory, their output in files, and their resource use read when they end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// What a child used, from wait4(): its own CPU time and peak resident memory.
struct Usage {
  int exitStatus = -1;  // -1 when it did not exit normally (a signal)
  std::chrono::duration<double> wall{};
  std::chrono::duration<double> userCpu{};
  std::chrono::duration<double> systemCpu{};
  long peakRssKiB = 0;
};

class Child {
 public:
  // Starts `argv` (argv[0] a path) with exactly `env` in directory `dir`; standard output
  // and error go to the two files. Throws std::runtime_error when it cannot start.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir,
        const std::string& stdoutPath, const std::string& stderrPath);
  ~Child();  // a child still running is killed
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits for the end; the wall time runs from the start to the end.
  Usage wait();
  // The usage if it has ended already, without waiting.
  std::optional<Usage> poll();
  void terminate();

 private:
  std::optional<Usage> reap(bool block);

  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace bench
