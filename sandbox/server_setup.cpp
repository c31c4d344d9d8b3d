#include "sandbox/server_setup.hpp"

#include <sys/socket.h>

namespace sandbox {

void configureServer(httplib::Server& server, Sandbox& app, int threads) {
  server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  // One connection serves a whole run: never close it after a handful of requests, and send
  // small answers at once instead of waiting for the client's acknowledgement.
  server.set_keep_alive_max_count(1'000'000'000);
  server.set_keep_alive_timeout(2);
  server.set_tcp_nodelay(true);
  // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second sandbox share a
  // port that is already taken instead of failing.
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  // A bodiless POST without Content-Length would make the server read until the client
  // closes; answer the two bodiless control requests before any body is read.
  server.set_pre_routing_handler([&app](const httplib::Request& req, httplib::Response& res) {
    const bool bodiless =
        req.method == "POST" && !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding");
    if (bodiless && (req.path == "/_sandbox/shutdown" || req.path == "/_sandbox/stats/reset" ||
                     req.path == "/_sandbox/release")) {
      app.handle(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  const auto handler = [&app](const httplib::Request& req, httplib::Response& res) { app.handle(req, res); };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
}

int bindLoopback(httplib::Server& server, int port) {
  if (port == 0) return server.bind_to_any_port("127.0.0.1");
  return server.bind_to_port("127.0.0.1", port) ? port : -1;
}

}  // namespace sandbox
