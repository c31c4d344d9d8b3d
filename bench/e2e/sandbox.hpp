// larkbridge-sandbox as the benchmark runs it: its own process with a generated data set
// and a fixed latency, reached on its control endpoints.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "options.hpp"
#include "process/child.hpp"

namespace bench {

// An RFC 3339 time `ago` before now (UTC, to the second): a sandbox's data time.
std::string timeText(std::chrono::system_clock::duration ago = {});

class SandboxProcess {
 public:
  // Starts the sandbox and waits until it listens. Throws std::runtime_error when it
  // cannot start (its log is in `dir`). `dataTime` (RFC 3339) fixes the set's times, so that
  // sandboxes started one after the other hold the same set.
  SandboxProcess(const Options& options, const std::string& dir, const std::string& dataTime,
                 const std::vector<std::string>& extraArgs = {});
  ~SandboxProcess();

  int port() const { return port_; }
  std::string baseUrl() const;
  // The body of a control GET (/_sandbox/...); throws when the answer is not 200.
  std::string get(const std::string& path) const;
  // The body of a control POST; throws when the answer is not 200.
  std::string post(const std::string& path, const std::string& body) const;
  // Asks the sandbox to stop and waits for it.
  void stop();
  // The settings of a larkbridge run against it in `mode` ("full" or "economy"), and nothing
  // else: no proxy, no .env (the run's directory holds none).
  std::vector<std::string> larkbridgeEnvironment(std::string_view mode) const;

 private:
  std::unique_ptr<process::Child> child_;
  std::string log_;
  int port_ = 0;
};

}  // namespace bench
