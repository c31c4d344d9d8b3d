#include "sandbox.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <signal.h>

#include <ctime>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace bench {
namespace {

int readPort(const std::string& path) {
  std::ifstream in(path);
  int port = 0;
  return in >> port ? port : 0;
}

// A client that never asks for a compressed answer: the state of a large set is big, and
// compressing it would only cost time on both ends.
httplib::Client controlClient(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_decompress(false);
  client.set_read_timeout(300, 0);
  return client;
}

}  // namespace

SandboxProcess::SandboxProcess(const Options& options, const std::string& dir, const std::string& dataTime,
                               const std::vector<std::string>& extraArgs)
    : log_(dir + "/sandbox.log") {
  const std::string portFile = dir + "/sandbox.port";
  std::vector<std::string> args = {
      options.sandbox, "--generate",   options.sizes.generatorArgument(),    "--data-time",
      dataTime,        "--latency-ms", fmt::format("{}", options.latencyMs), "--port-file",
      portFile,        "--quiet"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  child_ = std::make_unique<process::Child>(process::Launch{args, {}, dir, log_, log_ + ".err"});
  // The port file appears, whole, once the sandbox accepts connections; generating a large
  // set takes several seconds.
  for (int waited = 0; waited < 6000; ++waited) {
    if ((port_ = readPort(portFile)) > 0) return;
    if (auto ended = child_->poll()) {
      throw std::runtime_error(fmt::format(
          "larkbridge-sandbox ended with status {} before listening (see {}.err)", ended->exitStatus, log_));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("larkbridge-sandbox did not listen within two minutes");
}

SandboxProcess::~SandboxProcess() {
  try {
    stop();
  } catch (...) {
  }
}

std::string timeText(std::chrono::system_clock::duration ago) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - ago);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string SandboxProcess::baseUrl() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::string SandboxProcess::get(const std::string& path) const {
  auto client = controlClient(port_);
  auto res = client.Get(path);
  if (!res || res->status != 200) {
    throw std::runtime_error(
        fmt::format("GET {} on the sandbox failed ({})", path,
                    res ? fmt::format("status {}", res->status) : httplib::to_string(res.error())));
  }
  return std::move(res->body);
}

std::string SandboxProcess::post(const std::string& path, const std::string& body) const {
  auto client = controlClient(port_);
  auto res = client.Post(path, body, "application/json");
  if (!res || res->status != 200) {
    throw std::runtime_error(fmt::format(
        "POST {} on the sandbox failed ({})", path,
        res ? fmt::format("status {}: {}", res->status, res->body) : httplib::to_string(res.error())));
  }
  return std::move(res->body);
}

void SandboxProcess::stop() {
  if (!child_) return;
  auto client = controlClient(port_);
  if (port_ == 0 || !client.Post("/_sandbox/shutdown")) child_->signal(SIGTERM);
  child_->wait();
  child_.reset();
}

std::vector<std::string> SandboxProcess::larkbridgeEnvironment(std::string_view mode) const {
  const std::string base = baseUrl();
  return {"LOG_LEVEL=info", "ATERA_TOKEN=sandbox-atera-key", fmt::format("ATERA_API_URL={}/api/v3/", base),
          fmt::format("SALESFORCE_LOGIN_URL={}", base), "SALESFORCE_USER=demo@larkbridge.example",
          "SALESFORCE_PWD=sandbox-password", "SALESFORCE_SECURITY_TOKEN=sandbox-token",
          "SALESFORCE_CLIENT_ID=larkbridge-demo", fmt::format("TEAMS_URL={}/webhookb2/benchmark", base),
          // The sandbox's host is no connector host: name the message its endpoint takes.
          "TEAMS_WEBHOOK_FORMAT=connector", fmt::format("SYNC_MODE={}", mode)};
}

}  // namespace bench
