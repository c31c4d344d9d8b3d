// How the sandbox's HTTP server is set up: its worker pool, keep-alive, socket options and
// the one handler that every request goes to.
#pragma once

#include <httplib.h>

#include "sandbox/sandbox.hpp"

namespace sandbox {

void configureServer(httplib::Server& server, Sandbox& app, int threads);

// Binds 127.0.0.1:port (0: any free port); the port, or -1 when it is taken.
int bindLoopback(httplib::Server& server, int port);

}  // namespace sandbox
