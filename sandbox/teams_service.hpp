// The fake Teams webhooks: the legacy connector (answers 200 with "1") and the Workflows
// trigger (answers 202 with an empty body); both show the card they receive.
#pragma once

#include <httplib.h>

#include <mutex>
#include <string>
#include <vector>

#include "sandbox/atera_records.hpp"
#include "sandbox/changes.hpp"
#include "sandbox/console.hpp"

namespace sandbox {

class TeamsService {
 public:
  TeamsService(Console& console, Changes& changes) : console_(console), changes_(changes) {}

  void connector(const httplib::Request& req, httplib::Response& res);
  void workflows(const httplib::Request& req, httplib::Response& res);

  // The "teams" member of the state: {"messages":[...]}.
  void writeState(std::string& out) const;

 private:
  void keep(Json message);

  Console& console_;
  Changes& changes_;
  mutable std::mutex mutex_;
  std::vector<Json> messages_;
};

}  // namespace sandbox
