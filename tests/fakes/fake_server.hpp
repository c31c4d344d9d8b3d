// An in-process HTTP server on 127.0.0.1 that answers from a routing table and records
// every request it receives, for tests that look at the bytes on the wire.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

struct RecordedRequest {
  std::string method;
  std::string target;  // path with its query, exactly as received
  std::string path;    // path alone (decoded by the server)
  httplib::Headers headers;
  std::string body;

  std::string header(const std::string& name) const;  // case-insensitive; "" when absent
  bool hasHeader(const std::string& name) const;
};

class FakeServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeServer();  // listening on an ephemeral port of 127.0.0.1 once constructed
  // The same, holding an idle kept-alive connection open for keepAliveSeconds instead of
  // cpp-httplib's 5 s. The destructor waits for such connections, so tests whose client
  // keeps its connections alive pass 0: each connection then closes after one answer.
  explicit FakeServer(int keepAliveSeconds);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Routes "METHOD" + path regex (matched against the path without its query) to a handler.
  // A later route for the same method and pattern replaces the earlier one. Unrouted
  // requests answer 404 with an empty body.
  void on(const std::string& method, const std::string& pathRegex, Handler handler);
  // Shorthand: a fixed status, body and content type. JSON is said with its charset, as the
  // services say it: cpp-httplib compresses a bare "application/json" for a client that
  // accepts it, which costs seconds of CPU on the large pages some tests serve.
  void reply(const std::string& method, const std::string& pathRegex, int status, std::string body,
             std::string contentType = "application/json; charset=utf-8");

  std::string url() const;  // "http://127.0.0.1:PORT"
  int port() const { return port_; }

  std::vector<RecordedRequest> requests() const;
  void clearRequests();
  // The most requests that were being handled at the same moment.
  int maxInFlight() const { return maxInFlight_.load(); }

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::tuple<std::string, std::string, std::shared_ptr<Handler>>> routes_;
  std::vector<RecordedRequest> requests_;
  std::atomic<int> inFlight_{0};
  std::atomic<int> maxInFlight_{0};
};

}  // namespace fakes
