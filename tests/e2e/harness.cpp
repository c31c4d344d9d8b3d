/*
 * Starts a fake service process and the larkbridge program as child processes on loopback, and
 * turns what they leave behind into values a test can check. A Sandbox owns one server process
 * with its temporary directory, and answers questions over HTTP control paths on the port it
 * reported at start. Its environment() points a larkbridge run at that port, so the Sandbox must
 * outlive the run. Child output goes to files, read back into a RunResult once the child has
 * ended. The remaining helpers build input data and search the captured text.
 */
#include "e2e/harness.hpp"

#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "process/child.hpp"

namespace e2e {

namespace {

namespace fs = std::filesystem;

// mkdtemp replaces the six X characters inside the string it is given, so the pattern must be a
// writable string and holds the real path afterwards. The caller has to remove the directory.
std::string makeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "larkbridge-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

process::Launch launch(std::vector<std::string> argv, std::vector<std::string> env, std::string dir,
                       std::string outPath, std::string errPath) {
  return {std::move(argv), std::move(env), std::move(dir), std::move(outPath), std::move(errPath)};
}

// Meant for a child that has ended or been given up on: the files are read once, here, so they
// must still exist when this is called.
RunResult resultOf(const process::Ended& ended, const std::string& outPath, const std::string& errPath) {
  RunResult result;
  result.exitStatus = ended.exitStatus;
  result.timedOut = ended.timedOut;
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

// Built from nothing rather than copied from the test process, so settings exported in a
// developer's shell cannot change a run. Callers append their own NAME=value entries after these.
std::vector<std::string> baseEnvironment() {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/tmp"};
  // Keep the test's zone, and keep proxies out of loopback traffic.
  if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  // Both spellings are set because HTTP clients differ in which one they read.
  env.push_back("NO_PROXY=127.0.0.1,localhost");
  env.push_back("no_proxy=127.0.0.1,localhost");
  // Sanitizer builds: the programs under test report with the options the suite runs with.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

}  // namespace

// Returns only once the server has reported its port, so the other methods can connect at once.
// The credentials given to the server are the ones environment() hands to larkbridge, which is why
// both come from the same secrets_.
Sandbox::Sandbox(const std::vector<std::string>& extraArgs, Secrets secrets, SandboxOutput output)
    : secrets_(std::move(secrets)) {
  dir_ = makeTempDir();
  std::string portFile = dir_ + "/port";
  outputPath_ = dir_ + "/sandbox.out";
  // Unless the caller asks for them apart, both streams share one file, and then standardOutput()
  // returns the same text as the file used for error messages.
  standardOutputPath_ = output == SandboxOutput::Apart ? dir_ + "/sandbox.stdout" : outputPath_;
  std::vector<std::string> argv = {SANDBOX_BINARY,      "--port-file",        portFile,
                                   "--atera-key",       secrets_.ateraKey,    "--sf-user",
                                   secrets_.sfUser,     "--sf-password",      secrets_.sfPassword,
                                   "--sf-token",        secrets_.sfToken,     "--sf-client-id",
                                   secrets_.sfClientID, "--sf-client-secret", secrets_.sfClientSecret};
  // Extra options follow the fixed ones.
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  child_ = std::make_unique<process::Child>(
      launch(argv, baseEnvironment(), dir_, standardOutputPath_, outputPath_));
  // Up to 1000 tries with a 10 ms pause give the server about ten seconds. An absent or empty port
  // file reads as an empty string and means "not yet".
  for (int i = 0; i < 1000 && port_ == 0; ++i) {
    std::string text = readFile(portFile);
    if (!text.empty())
      port_ = std::stoi(text);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A server that dies early, for example on a bad option, is reported at once with its output
    // instead of after the whole wait.
    if (port_ == 0 && child_->poll())
      throw std::runtime_error("sandbox exited at start: " + readFile(outputPath_));
  }
  if (port_ == 0) throw std::runtime_error("sandbox did not start: " + readFile(outputPath_));
}

Sandbox::~Sandbox() {
  // stop() clears child_, so a test that has already stopped the sandbox does not shut it down
  // twice.
  if (child_) stop();
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string Sandbox::standardOutput() const { return readFile(standardOutputPath_); }

std::string Sandbox::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Returned by value, so a test can add or replace settings before a run, as the fault tests do
// with RETRIES.
std::map<std::string, std::string> Sandbox::environment() const {
  return {
      {"ATERA_TOKEN", secrets_.ateraKey},
      {"TEAMS_URL", url() + secrets_.webhookPath + "?" + secrets_.webhookQuery},
      {"SALESFORCE_USER", secrets_.sfUser},
      {"SALESFORCE_PWD", secrets_.sfPassword},
      {"SALESFORCE_CLIENT_ID", secrets_.sfClientID},
      {"SALESFORCE_SECURITY_TOKEN", secrets_.sfToken},
      {"ATERA_API_URL", url() + "/api/v3/"},
      {"SALESFORCE_LOGIN_URL", url()},
      // The sandbox's address is no Teams host: the connector message goes to its connector.
      {"TEAMS_WEBHOOK_FORMAT", "connector"},
  };
}

// Like the other control calls, opens a client of its own and turns a transport failure or an
// unexpected status into an exception, so a test cannot go on with empty data.
nlohmann::json Sandbox::state() const {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Get("/_sandbox/state");
  if (!res || res->status != 200) throw std::runtime_error("sandbox state unavailable");
  return nlohmann::json::parse(res->body);
}

// Hands back the body unparsed, so two states can be compared as plain text.
std::string Sandbox::comparableState() const {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Get("/_sandbox/state?form=comparable");
  if (!res || res->status != 200) throw std::runtime_error("sandbox state unavailable");
  return res->body;
}

nlohmann::json Sandbox::mutate(const nlohmann::json& mutation) const {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Post("/_sandbox/mutate", mutation.dump(), "application/json");
  if (!res || res->status != 200) throw std::runtime_error("sandbox refused the mutation");
  return nlohmann::json::parse(res->body);
}

nlohmann::json Sandbox::stats() const {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Get("/_sandbox/stats");
  if (!res || res->status != 200) throw std::runtime_error("sandbox stats unavailable");
  return nlohmann::json::parse(res->body);
}

nlohmann::json Sandbox::requestLog() const {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Get("/_sandbox/requests");
  if (!res || res->status != 200) throw std::runtime_error("sandbox request log unavailable");
  return nlohmann::json::parse(res->body)["requests"];
}

void Sandbox::resetStats() const {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Post("/_sandbox/stats/reset", "", "application/json");
  if (!res || res->status != 200) throw std::runtime_error("sandbox stats not reset");
}

void Sandbox::setFaults(const nlohmann::json& rules) const {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Post("/_sandbox/faults", rules.dump(), "application/json");
  // Integer division accepts the whole success range: 204 / 100 is 2, while 404 / 100 is 4.
  if (!res || res->status / 100 != 2) throw std::runtime_error("sandbox refused the fault rules");
}

std::int64_t Sandbox::waitHeld(std::int64_t count, std::chrono::seconds limit) const {
  httplib::Client client("127.0.0.1", port_);
  // The server may hold its answer for the full limit, so the client waits five seconds longer;
  // otherwise the read could time out just as the count arrives.
  client.set_read_timeout(limit + std::chrono::seconds(5));
  // The limit travels in milliseconds: a limit of 2 s is sent as waitMs=2000.
  const std::string path = "/_sandbox/held?atLeast=" + std::to_string(count) +
                           "&waitMs=" + std::to_string(std::chrono::milliseconds(limit).count());
  auto res = client.Get(path);
  if (!res || res->status != 200) throw std::runtime_error("sandbox held count unavailable");
  return nlohmann::json::parse(res->body)["held"].get<std::int64_t>();
}

void Sandbox::release() const {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Post("/_sandbox/release", "", "application/json");
  if (!res || res->status != 200) throw std::runtime_error("sandbox did not release");
}

// Can be called again: once child_ is cleared, it just returns the output file's content.
std::string Sandbox::stop() {
  if (!child_) return readFile(outputPath_);
  {
    // The answer is ignored, since the server may already be gone or may close the connection
    // while shutting down.
    httplib::Client client("127.0.0.1", port_);
    client.Post("/_sandbox/shutdown", "", "application/json");
  }
  child_->waitWithin(std::chrono::seconds(5));
  child_.reset();
  // Read after the wait, so that lines written during shutdown are included.
  return readFile(outputPath_);
}

namespace {

// Readable by its owner alone, as a settings file should be, so no run warns about it.
void writeSettingsFile(const std::string& dir, const std::string& content) {
  const std::string file = dir + "/.env";
  // The temporary stream is destroyed at the end of this statement, so the content is on file
  // before the permissions change.
  std::ofstream(file) << content;
  std::filesystem::permissions(file,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace

// Waits without a limit; an empty dotEnv means no settings file. The fresh directory is both the
// working directory and the place for the output files, so the result is read before it is
// removed.
RunResult runLarkbridge(const std::map<std::string, std::string>& environment, const std::string& dotEnv) {
  std::string dir = makeTempDir();
  if (!dotEnv.empty()) writeSettingsFile(dir, dotEnv);
  std::vector<std::string> env = baseEnvironment();
  for (const auto& [k, v] : environment) env.push_back(k + "=" + v);
  process::Child run(launch({LARKBRIDGE_BINARY}, env, dir, dir + "/out", dir + "/err"));
  const RunResult result = resultOf(run.wait(), dir + "/out", dir + "/err");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return result;
}

// Differs from runLarkbridge in its time limit, which shows in the result's timedOut, and in
// passing command-line arguments.
RunResult runLarkbridgeWithin(const std::map<std::string, std::string>& environment,
                              std::chrono::seconds limit, const std::string& dotEnv,
                              const std::vector<std::string>& arguments) {
  std::string dir = makeTempDir();
  if (!dotEnv.empty()) writeSettingsFile(dir, dotEnv);
  std::vector<std::string> env = baseEnvironment();
  for (const auto& [k, v] : environment) env.push_back(k + "=" + v);
  std::vector<std::string> argv = {LARKBRIDGE_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  process::Child run(launch(argv, env, dir, dir + "/out", dir + "/err"));
  const RunResult result = resultOf(run.waitWithin(limit), dir + "/out", dir + "/err");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return result;
}

WorkDir::WorkDir() : path_(makeTempDir()) {}

WorkDir::~WorkDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Starts the program and returns while it runs. Output goes to a directory of its own, so workDir
// holds only what the test and the program put there, and it stays the caller's to remove.
LarkbridgeProcess::LarkbridgeProcess(const std::map<std::string, std::string>& environment,
                                     const std::string& workDir, const std::vector<std::string>& arguments) {
  std::vector<std::string> env = baseEnvironment();
  for (const auto& [k, v] : environment) env.push_back(k + "=" + v);
  std::vector<std::string> argv = {LARKBRIDGE_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  child_ = std::make_unique<process::Child>(
      launch(argv, env, workDir, outputDir_.path() + "/out", outputDir_.path() + "/err"));
}

// Defined here, where process::Child is a complete type, as destroying the unique_ptr requires.
LarkbridgeProcess::~LarkbridgeProcess() = default;

void LarkbridgeProcess::signal(int signalNumber) const { child_->signal(signalNumber); }

bool LarkbridgeProcess::ended() { return child_->poll().has_value(); }

// Taken while the program may still be writing, so the text can end in the middle of a line.
std::string LarkbridgeProcess::outputSoFar() const { return readFile(outputDir_.path() + "/out"); }

RunResult LarkbridgeProcess::waitWithin(std::chrono::seconds limit) {
  return resultOf(child_->waitWithin(limit), outputDir_.path() + "/out", outputDir_.path() + "/err");
}

// The order matters: the program must be running before a request can be held, and waitWithin
// comes after the release because the run cannot finish while its request is held. The held count
// is not checked here; the fault test asks for it afterwards.
RunResult runLarkbridgeThroughHold(const Sandbox& sandbox,
                                   const std::map<std::string, std::string>& environment,
                                   std::chrono::seconds limit) {
  WorkDir dir;
  LarkbridgeProcess run(environment, dir.path());
  sandbox.waitHeld(1);
  sandbox.release();
  return run.waitWithin(limit);
}

// Returns the secrets found in the text, so an empty result means none of them appeared. The user
// name and client ID are not among those searched for.
std::vector<std::string> leakedSecrets(const std::string& text, const Secrets& s,
                                       const nlohmann::json& state) {
  std::vector<std::string> candidates = {s.ateraKey,    s.sfPassword,   s.sfToken,    s.sfClientSecret,
                                         s.webhookPath, s.webhookQuery, "hook-5ecret"};
  // Session IDs are issued during the run, so they come from the sandbox's state rather than from
  // Secrets.
  if (state.contains("sessions")) {
    for (const auto& session : state["sessions"]) candidates.push_back(session.get<std::string>());
  }
  std::vector<std::string> leaked;
  for (const auto& secret : candidates) {
    // An empty string is found in every text, so an unset secret has to be skipped.
    if (!secret.empty() && text.find(secret) != std::string::npos) leaked.push_back(secret);
  }
  return leaked;
}

// Returns the messages without their prefix. Continuation lines do not start with the tag and are
// dropped.
std::vector<std::string> logLines(const std::string& out, const std::string& tag) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // "[TAG] YYYY/MM/DD HH:MM message"
    if (line.rfind(tag + " ", 0) == 0 && line.size() >= tag.size() + 18)
      lines.push_back(line.substr(tag.size() + 18));
  }
  return lines;
}

std::string dataTime() { return timeAgo(std::chrono::seconds(0)); }

// Formats in UTC, as the trailing Z states, whatever zone TZ sets. The text takes 20 characters
// plus its terminator, well within the buffer.
std::string timeAgo(std::chrono::seconds ago) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - ago);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// A file that cannot be opened gives an empty string, not an error; the wait for the port file
// relies on this.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file lives only as long as the WorkDir, which must therefore outlast any process that reads
// it.
std::string writeDataSet(const WorkDir& dir, const nlohmann::json& dataSet) {
  const std::string path = dir.path() + "/data.json";
  std::ofstream(path) << dataSet.dump();
  return path;
}

// Records share customer 11 and differ by ID, GUID and age. With modifiedDaysAgo 3, Modified lies
// 72 hours back; the names are built from the GUID, so "g1" gives machine "PC-g1".
nlohmann::json agentRecord(int agentID, const std::string& guid, int modifiedDaysAgo) {
  return {{"AgentID", agentID},
          {"CustomerID", 11},
          {"DeviceGuid", guid},
          {"MachineName", "PC-" + guid},
          {"AgentName", "Agent " + guid},
          {"Memory", 8192},
          {"Modified", timeAgo(std::chrono::hours(24 * modifiedDaysAgo))}};
}

}  // namespace e2e
