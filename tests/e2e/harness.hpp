// End-to-end harness: starts larkbridge-sandbox, runs the real larkbridge binary against it
// with a controlled environment, and reads the sandbox's state afterwards.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace process {
class Child;
}

namespace e2e {

// Recognisable secrets: a test fails if any of them reaches standard output or error.
struct Secrets {
  std::string ateraKey = "atera-KEY-5ecret-91f2";
  std::string sfUser = "ops@larkbridge.example";
  std::string sfPassword = "pw-5ecret-Hx82";
  std::string sfToken = "tok-5ecret-Qm41";
  std::string sfClientID = "larkbridge-e2e";
  std::string sfClientSecret = "cs-5ecret-Zt07";
  std::string webhookPath = "/webhookb2/hook-5ecret-path/IncomingWebhook/77aa";
  std::string webhookQuery = "sig=hook-5ecret-query";
};

struct RunResult {
  int exitStatus = -1;    // the process's exit status, or -1 when it did not exit normally
  std::string out;        // standard output: the log
  std::string err;        // standard error: the diagnostic lines
  bool timedOut = false;  // killed by the watchdog of runLarkbridgeWithin
};

// Where the sandbox's standard output goes: with its standard error (what stop() returns),
// or apart, for a test of what it prints there (standardOutput()).
enum class SandboxOutput { WithErrors, Apart };

class Sandbox {
 public:
  // Starts the sandbox with the secrets as its credentials and any extra arguments
  // (e.g. {"--data", path} or {"--latency-ms", "5"}). Waits until it listens.
  explicit Sandbox(const std::vector<std::string>& extraArgs = {}, Secrets secrets = {},
                   SandboxOutput output = SandboxOutput::WithErrors);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::string url() const;  // "http://127.0.0.1:PORT"
  const Secrets& secrets() const { return secrets_; }

  // The environment that points larkbridge at this sandbox.
  std::map<std::string, std::string> environment() const;

  nlohmann::json state() const;
  // The records as two sandboxes that received the same writes hold them, byte for byte
  // (GET /_sandbox/state?form=comparable).
  std::string comparableState() const;
  nlohmann::json stats() const;
  // The requests it answered, in arrival order (GET /_sandbox/requests' "requests").
  nlohmann::json requestLog() const;
  // Zeroes the counts and empties the request log (POST /_sandbox/stats/reset).
  void resetStats() const;
  // Changes records between runs (POST /_sandbox/mutate); its answer.
  nlohmann::json mutate(const nlohmann::json& mutation) const;
  // Replaces the sandbox's fault rules (an empty list clears them).
  void setFaults(const nlohmann::json& rules) const;
  // Waits until at least `count` requests have been held by a "hold" rule, or `limit` has
  // passed; returns how many have been held.
  std::int64_t waitHeld(std::int64_t count, std::chrono::seconds limit = std::chrono::seconds(20)) const;
  // Lets every request held now go on.
  void release() const;
  // Stops the sandbox and returns what it printed (its summary and the cards it received; with
  // SandboxOutput::Apart, its standard error only).
  std::string stop();
  // With SandboxOutput::Apart: what it printed on standard output so far.
  std::string standardOutput() const;

 private:
  Secrets secrets_;
  std::unique_ptr<process::Child> child_;
  int port_ = 0;
  std::string dir_;
  std::string outputPath_;
  std::string standardOutputPath_;
};

// Runs larkbridge with exactly this environment (nothing inherited but PATH-free basics)
// in a fresh working directory, optionally holding a .env file with the given content.
RunResult runLarkbridge(const std::map<std::string, std::string>& environment,
                        const std::string& dotEnv = "");

// Like runLarkbridge, but a run still going after `limit` is killed and comes back with
// timedOut set (and exitStatus -1), so a hanging run fails its test instead of the suite.
// `arguments` follow the program's name on its command line.
RunResult runLarkbridgeWithin(const std::map<std::string, std::string>& environment,
                              std::chrono::seconds limit, const std::string& dotEnv = "",
                              const std::vector<std::string>& arguments = {});

// Like runLarkbridgeWithin, for a sandbox whose "hold" rule catches one request: waits until
// that request is held, then lets it go on. The run thus waits for a late answer without the
// test waiting out a delay; sandbox.waitHeld(1, 0s) tells afterwards whether it was held.
RunResult runLarkbridgeThroughHold(const Sandbox& sandbox,
                                   const std::map<std::string, std::string>& environment,
                                   std::chrono::seconds limit);

// A temporary working directory, removed with everything in it when the object goes.
class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes a sandbox's data set into `dir` as data.json; its path, for "--data".
std::string writeDataSet(const WorkDir& dir, const nlohmann::json& dataSet);

// An Atera agent of a data set: customer 11's device `guid`, last modified `modifiedDaysAgo`
// days ago (more than 31: stale).
nlohmann::json agentRecord(int agentID, const std::string& guid, int modifiedDaysAgo);

// A larkbridge process started in the background in `workDir` (shared by several processes
// when the test wants them to meet there), for tests that signal a run or start two at once.
// Its output goes to files of its own. A process still running when the object goes is killed.
class LarkbridgeProcess {
 public:
  // `arguments` follow the program's name on its command line.
  LarkbridgeProcess(const std::map<std::string, std::string>& environment, const std::string& workDir,
                    const std::vector<std::string>& arguments = {});
  ~LarkbridgeProcess();
  LarkbridgeProcess(const LarkbridgeProcess&) = delete;
  LarkbridgeProcess& operator=(const LarkbridgeProcess&) = delete;

  void signal(int signalNumber) const;
  // Whether the process has ended (without waiting).
  bool ended();
  // What it has written to standard output so far.
  std::string outputSoFar() const;
  // Waits for the process's end; one still running after `limit` is killed and comes back
  // with timedOut set.
  RunResult waitWithin(std::chrono::seconds limit);

 private:
  WorkDir outputDir_;
  std::unique_ptr<process::Child> child_;
};

// Every secret of `secrets` and every session id the sandbox issued, found in `text`.
std::vector<std::string> leakedSecrets(const std::string& text, const Secrets& secrets,
                                       const nlohmann::json& sandboxState);

// The log lines (of standard output) at a given tag, e.g. "[ERRO]", without their date.
std::vector<std::string> logLines(const std::string& out, const std::string& tag);

// Now in RFC 3339 (UTC, whole seconds): a sandbox's --data-time, so that sandboxes started
// apart hold the same set.
std::string dataTime();

// The moment `ago` before now in RFC 3339 (UTC, whole seconds), as Atera writes a device's
// Modified: "2027-01-03T01:00:00Z".
std::string timeAgo(std::chrono::seconds ago);

// A file's whole content; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace e2e
