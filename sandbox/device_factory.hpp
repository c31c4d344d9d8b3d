// Builds Atera agent objects with every member the Atera listing carries and realistic
// values, for the demo and generated data sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sandbox/atera_records.hpp"
#include "sandbox/seeded.hpp"
#include "sandbox/time_text.hpp"

namespace sandbox {

struct DeviceProfile {
  std::int64_t agentId = 0;
  std::int64_t customerId = 0;
  std::string customerName;
  std::string machineName;                    // "PC-COMPTA-01"
  std::string windowsDomain;                  // "DUPONT" or "WORKGROUP"
  std::string loginUser;                      // "c.martin"
  std::optional<Clock::time_point> modified;  // empty: the zero time
  int offsetMinutes = 0;                      // zone the times are written in
  int fractionDigits = 0;                     // digits of the second in the times
  bool server = false;
  bool mac = false;
};

// The agent object; `random` supplies GUIDs, serial numbers and addresses.
Json makeAgent(const DeviceProfile& profile, Seeded& random, Clock::time_point now);

}  // namespace sandbox
