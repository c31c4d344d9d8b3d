// One rule for a device listed more than once in a run (a re-installed agent, or one device
// under two customers), for every mode and every way the agents are listed: the listing with
// the latest Modified is written; on a tie the higher AgentID, the newer agent; identical
// listings are one. Devices are told apart by their GUID as Salesforce compares external ids
// (ASCII letter case aside).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "atera/agent.hpp"
#include "common/timestamp.hpp"

namespace plan {

class DeviceListings {
 public:
  // Of `agents` (listed together, in listing order), which to write: each device's winning
  // listing among them, when it also wins over every listing of the device kept before in
  // the run. The others are not to be written. An agent without a GUID is always kept (it
  // fails as it always has).
  std::vector<bool> keep(std::span<const atera::Agent> agents);

 private:
  struct Kept {
    common::Timestamp modified;
    std::int64_t agentID = 0;
  };
  std::unordered_map<std::string, Kept> kept_;  // by lowered GUID
};

}  // namespace plan
