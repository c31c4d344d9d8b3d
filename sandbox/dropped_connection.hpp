// Dropping the connection a request came on without any answer, as a service or a proxy
// that fails after doing the work does: the client learns nothing of what was applied.
#pragma once

#include <httplib.h>

namespace sandbox {

enum class Drop {
  Close,  // an orderly close (FIN)
  Reset,  // a reset (RST)
};

// Ends the connection that carried `req` now, before any byte of its answer; the server's
// later writes on it go nowhere. False when the connection could not be found.
bool dropConnection(const httplib::Request& req, Drop how);

}  // namespace sandbox
