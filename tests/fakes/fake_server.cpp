#include "fakes/fake_server.hpp"

#include <strings.h>

#include <regex>
#include <stdexcept>

namespace fakes {

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

bool RecordedRequest::hasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

FakeServer::FakeServer() : FakeServer(CPPHTTPLIB_KEEPALIVE_TIMEOUT_SECOND) {}

FakeServer::FakeServer(int keepAliveSeconds) {
  if (keepAliveSeconds > 0) {
    server_.set_keep_alive_timeout(keepAliveSeconds);
  } else {
    // cpp-httplib waits the keep-alive time for the first request too: a zero wait drops a
    // request whose bytes arrive a few milliseconds late. Closing after one answer keeps
    // shutdown immediate without that race.
    server_.set_keep_alive_max_count(1);
  }
  server_.new_task_queue = [] { return new httplib::ThreadPool(16); };
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    std::string method = m;
    if (method == "GET") server_.Get(".*", handler);
    if (method == "POST") server_.Post(".*", handler);
    if (method == "PUT") server_.Put(".*", handler);
    if (method == "PATCH") server_.Patch(".*", handler);
    if (method == "DELETE") server_.Delete(".*", handler);
  }
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::yield();
}

FakeServer::~FakeServer() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void FakeServer::on(const std::string& method, const std::string& pathRegex, Handler handler) {
  std::lock_guard lock(mutex_);
  auto shared = std::make_shared<Handler>(std::move(handler));
  for (auto& [m, p, h] : routes_) {
    if (m == method && p == pathRegex) {
      h = shared;
      return;
    }
  }
  routes_.emplace_back(method, pathRegex, shared);
}

void FakeServer::reply(const std::string& method, const std::string& pathRegex, int status, std::string body,
                       std::string contentType) {
  on(method, pathRegex,
     [status, body = std::move(body), contentType = std::move(contentType)](const httplib::Request&,
                                                                            httplib::Response& res) {
       res.status = status;
       res.set_content(body, contentType.c_str());
     });
}

std::string FakeServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeServer::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void FakeServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  int now = ++inFlight_;
  int seen = maxInFlight_.load();
  while (now > seen && !maxInFlight_.compare_exchange_weak(seen, now)) {
  }
  std::shared_ptr<Handler> handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({req.method, req.target, req.path, req.headers, req.body});
    for (const auto& [m, p, h] : routes_) {
      if (m == req.method && std::regex_match(req.path, std::regex(p))) handler = h;
    }
  }
  if (handler) {
    (*handler)(req, res);
  } else {
    res.status = 404;
  }
  --inFlight_;
}

}  // namespace fakes
