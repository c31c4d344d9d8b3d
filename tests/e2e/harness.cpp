#include "e2e/harness.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

namespace fs = std::filesystem;

std::string makeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "larkbridge-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts `argv` with `env` in `dir`, standard output and error to the given files.
int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir,
          const std::string& outPath, const std::string& errPath) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = errPath == outPath ? out : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

std::vector<std::string> baseEnvironment() {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/tmp"};
  // Keep the test's zone, and keep proxies out of loopback traffic.
  if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  env.push_back("NO_PROXY=127.0.0.1,localhost");
  env.push_back("no_proxy=127.0.0.1,localhost");
  // Sanitizer builds: the programs under test report with the options the suite runs with.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

}  // namespace

Sandbox::Sandbox(const std::vector<std::string>& extraArgs, Secrets secrets) : secrets_(std::move(secrets)) {
  dir_ = makeTempDir();
  std::string portFile = dir_ + "/port";
  outputPath_ = dir_ + "/sandbox.out";
  std::vector<std::string> argv = {SANDBOX_BINARY,      "--port-file",        portFile,
                                   "--atera-key",       secrets_.ateraKey,    "--sf-user",
                                   secrets_.sfUser,     "--sf-password",      secrets_.sfPassword,
                                   "--sf-token",        secrets_.sfToken,     "--sf-client-id",
                                   secrets_.sfClientID, "--sf-client-secret", secrets_.sfClientSecret};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  pid_ = spawn(argv, baseEnvironment(), dir_, outputPath_, outputPath_);
  for (int i = 0; i < 1000 && port_ == 0; ++i) {
    std::string text = readFile(portFile);
    if (!text.empty())
      port_ = std::stoi(text);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int status = 0;
    if (port_ == 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("sandbox exited at start: " + readFile(outputPath_));
    }
  }
  if (port_ == 0) throw std::runtime_error("sandbox did not start: " + readFile(outputPath_));
}

Sandbox::~Sandbox() {
  if (pid_ > 0) stop();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string Sandbox::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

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

nlohmann::json Sandbox::state() const {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Get("/_sandbox/state");
  if (!res || res->status != 200) throw std::runtime_error("sandbox state unavailable");
  return nlohmann::json::parse(res->body);
}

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

void Sandbox::setFaults(const nlohmann::json& rules) const {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Post("/_sandbox/faults", rules.dump(), "application/json");
  if (!res || res->status / 100 != 2) throw std::runtime_error("sandbox refused the fault rules");
}

std::int64_t Sandbox::waitHeld(std::int64_t count, std::chrono::seconds limit) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(limit + std::chrono::seconds(5));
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

std::string Sandbox::stop() {
  if (pid_ <= 0) return readFile(outputPath_);
  {
    httplib::Client client("127.0.0.1", port_);
    client.Post("/_sandbox/shutdown", "", "application/json");
  }
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  return readFile(outputPath_);
}

namespace {

// Readable by its owner alone, as a settings file should be, so no run warns about it.
void writeSettingsFile(const std::string& dir, const std::string& content) {
  const std::string file = dir + "/.env";
  std::ofstream(file) << content;
  std::filesystem::permissions(file,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace

RunResult runLarkbridge(const std::map<std::string, std::string>& environment, const std::string& dotEnv) {
  std::string dir = makeTempDir();
  if (!dotEnv.empty()) writeSettingsFile(dir, dotEnv);
  std::vector<std::string> env = baseEnvironment();
  for (const auto& [k, v] : environment) env.push_back(k + "=" + v);
  int pid = spawn({LARKBRIDGE_BINARY}, env, dir, dir + "/out", dir + "/err");
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult result;
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readFile(dir + "/out");
  result.err = readFile(dir + "/err");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return result;
}

RunResult runLarkbridgeWithin(const std::map<std::string, std::string>& environment,
                              std::chrono::seconds limit, const std::string& dotEnv,
                              const std::vector<std::string>& arguments) {
  std::string dir = makeTempDir();
  if (!dotEnv.empty()) writeSettingsFile(dir, dotEnv);
  std::vector<std::string> env = baseEnvironment();
  for (const auto& [k, v] : environment) env.push_back(k + "=" + v);
  std::vector<std::string> argv = {LARKBRIDGE_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  int pid = spawn(argv, env, dir, dir + "/out", dir + "/err");
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  result.exitStatus = !result.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readFile(dir + "/out");
  result.err = readFile(dir + "/err");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return result;
}

WorkDir::WorkDir() : path_(makeTempDir()) {}

WorkDir::~WorkDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

LarkbridgeProcess::LarkbridgeProcess(const std::map<std::string, std::string>& environment,
                                     const std::string& workDir) {
  std::vector<std::string> env = baseEnvironment();
  for (const auto& [k, v] : environment) env.push_back(k + "=" + v);
  pid_ = spawn({LARKBRIDGE_BINARY}, env, workDir, outputDir_.path() + "/out", outputDir_.path() + "/err");
}

LarkbridgeProcess::~LarkbridgeProcess() {
  if (pid_ <= 0 || status_) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

void LarkbridgeProcess::signal(int signalNumber) const {
  if (pid_ > 0 && !status_) kill(pid_, signalNumber);
}

bool LarkbridgeProcess::ended() {
  int status = 0;
  if (!status_ && pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return status_.has_value();
}

RunResult LarkbridgeProcess::waitWithin(std::chrono::seconds limit) {
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = status_.value_or(0);
  while (!status_ && waitpid(pid_, &status, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  status_ = status;
  result.exitStatus = !result.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readFile(outputDir_.path() + "/out");
  result.err = readFile(outputDir_.path() + "/err");
  return result;
}

std::vector<std::string> leakedSecrets(const std::string& text, const Secrets& s,
                                       const nlohmann::json& state) {
  std::vector<std::string> candidates = {s.ateraKey,    s.sfPassword,   s.sfToken,    s.sfClientSecret,
                                         s.webhookPath, s.webhookQuery, "hook-5ecret"};
  if (state.contains("sessions")) {
    for (const auto& session : state["sessions"]) candidates.push_back(session.get<std::string>());
  }
  std::vector<std::string> leaked;
  for (const auto& secret : candidates) {
    if (!secret.empty() && text.find(secret) != std::string::npos) leaked.push_back(secret);
  }
  return leaked;
}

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

}  // namespace e2e
