// larkbridge-sandbox: serves fake Atera, Salesforce and Teams services on 127.0.0.1 until it
// is interrupted or asked to stop, then writes its final state and a summary of the changes.
#include <fmt/format.h>
#include <httplib.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "sandbox/demo_data.hpp"
#include "sandbox/generator.hpp"
#include "sandbox/jwt_bearer.hpp"
#include "sandbox/kit_object.hpp"
#include "sandbox/options.hpp"
#include "sandbox/quota.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/server_setup.hpp"
#include "sandbox/settings_file.hpp"
#include "sandbox/time_text.hpp"

namespace {

using sandbox::Clock;
using sandbox::DataSet;
using sandbox::Options;

// Set once by a signal, the shutdown endpoint or a failure; the main thread waits for it.
class StopLatch {
 public:
  void trigger() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return stopped_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

std::expected<std::string, std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read '{}'", path));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes beside the target and renames, so a reader never sees half a file.
bool writeFileAtomically(const std::string& path, const std::string& content) {
  const std::string temporary = fmt::format("{}.tmp.{}", path, getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content;
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

std::expected<DataSet, std::string> loadData(const Options& options) {
  const Clock::time_point now = options.dataTime.empty()
                                    ? Clock::now()
                                    : Clock::time_point(sandbox::parseDateTime(options.dataTime)->when);
  if (!options.dataFile.empty()) {
    auto text = readFile(options.dataFile);
    if (!text) return std::unexpected(text.error());
    auto data = sandbox::dataSetFromJson(*text);
    if (!data) return std::unexpected(fmt::format("{}: {}", options.dataFile, data.error()));
    return data;
  }
  if (!options.generate.empty()) {
    auto shape = sandbox::parseDataSetShape(options.generate);
    if (!shape) return std::unexpected(shape.error());
    return sandbox::generateDataSet(*shape, now);
  }
  return sandbox::demoDataSet(now);
}

sandbox::SandboxSettings settingsFrom(const Options& o) {
  sandbox::SandboxSettings settings;
  settings.ateraKey = o.ateraKey;
  settings.ateraAuth = o.ateraAuth == "bearer"      ? sandbox::AteraAuth::Bearer
                       : o.ateraAuth == "x-api-key" ? sandbox::AteraAuth::APIKey
                                                    : sandbox::AteraAuth::Either;
  settings.salesforce = {o.salesforceUser, o.salesforcePassword, o.salesforceToken, o.salesforceClientId,
                         o.salesforceClientSecret};
  settings.salesforceJwtAudience = o.salesforceJwtAudience;
  settings.pageSize = o.pageSize;
  settings.salesforceFieldAccess = o.salesforceFieldAccess;
  settings.latency = std::chrono::microseconds(static_cast<std::int64_t>(o.latencyMs * 1000.0));
  if (const auto rate = sandbox::parseRate(o.ateraRate)) settings.ateraRate = *rate;
  if (const auto flaky = sandbox::parseFlaky(o.flaky)) settings.flaky = *flaky;
  if (const auto usage = sandbox::parseUsage(o.salesforceUsage)) settings.salesforceUsage = *usage;
  settings.salesforceLimitInfo = o.salesforceLimitInfo;
  return settings;
}

int run(const Options& options) {
  auto data = loadData(options);
  if (!data) {
    std::fprintf(stderr, "larkbridge-sandbox: %s\n", data.error().c_str());
    return 2;
  }
  sandbox::SandboxSettings settings = settingsFrom(options);
  if (!options.salesforceJwtCert.empty()) {
    auto text = readFile(options.salesforceJwtCert);
    auto check = text ? sandbox::JwtBearerCheck::fromCertificatePEM(*text) : std::unexpected(text.error());
    if (!check) {
      std::fprintf(stderr, "larkbridge-sandbox: --sf-jwt-cert %s: %s\n", options.salesforceJwtCert.c_str(),
                   check.error().c_str());
      return 2;
    }
    settings.salesforceJwtCertificate = std::move(*check);
  }
  if (!options.salesforceKit.empty()) {
    auto object = sandbox::readKitDirectory(options.salesforceKit);
    if (!object) {
      std::fprintf(stderr, "larkbridge-sandbox: --sf-kit %s: %s\n", options.salesforceKit.c_str(),
                   object.error().c_str());
      return 2;
    }
    settings.assetObject = std::move(*object);
  }
  // The settings file is made once before listening too, so that a value it cannot carry
  // ends the start instead of a sandbox that printed nothing.
  if (options.printEnv) {
    if (auto text = sandbox::settingsFile(options, options.port); !text) {
      std::fprintf(stderr, "larkbridge-sandbox: %s\n", text.error().c_str());
      return 2;
    }
  }
  sandbox::Console console(options.quiet, options.verbose, options.printEnv ? stderr : stdout);
  sandbox::Sandbox app(std::move(*data), std::move(settings), console);
  if (options.dumpData) {
    std::puts(nlohmann::ordered_json::parse(app.dataJson()).dump(2).c_str());
    return 0;
  }
  if (!options.faultsFile.empty()) {
    auto text = readFile(options.faultsFile);
    auto rules = text ? sandbox::parseFaultRules(*text) : std::unexpected(text.error());
    if (!rules) {
      std::fprintf(stderr, "larkbridge-sandbox: --faults %s: %s\n", options.faultsFile.c_str(),
                   rules.error().c_str());
      return 2;
    }
    app.faults().replace(std::move(*rules));
  }

  // Signals are taken by one thread with sigwait; every other thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  StopLatch stop;
  app.onShutdownRequest([&stop] { stop.trigger(); });
  httplib::Server server;
  sandbox::configureServer(server, app, options.threads);
  const int port = sandbox::bindLoopback(server, options.port);
  if (port <= 0) {
    std::fprintf(stderr, "larkbridge-sandbox: cannot listen on 127.0.0.1:%d\n", options.port);
    return 1;
  }
  app.setPort(port);
  std::thread listener([&server, &stop] {
    server.listen_after_bind();
    stop.trigger();
  });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::thread([&stop, signals] {
    int received = 0;
    sigwait(&signals, &received);
    stop.trigger();
  }).detach();

  // Before the port file, so that a script waiting for that file finds the settings whole.
  if (options.printEnv) {
    std::fputs(sandbox::settingsFile(options, port)->c_str(), stdout);
    std::fflush(stdout);
  }
  if (!options.portFile.empty() && !writeFileAtomically(options.portFile, std::to_string(port) + "\n")) {
    console.error(fmt::format("larkbridge-sandbox: cannot write the port file '{}'", options.portFile));
  }
  console.always(fmt::format("larkbridge-sandbox listening on http://127.0.0.1:{}", port));

  stop.wait();
  app.openHolds();  // a held request would keep its worker, and so the server, from stopping
  server.stop();
  listener.join();

  if (!options.stateFile.empty() && !writeFileAtomically(options.stateFile, app.stateJson())) {
    console.error(fmt::format("larkbridge-sandbox: cannot write the state file '{}'", options.stateFile));
  }
  console.show(app.summary());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = sandbox::parseOptions(std::span<char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
  if (!options) {
    std::fprintf(stderr, "larkbridge-sandbox: %s\n\n%s", options.error().c_str(),
                 sandbox::usageText().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(sandbox::usageText().c_str(), stdout);
    return 0;
  }
  return run(*options);
}
