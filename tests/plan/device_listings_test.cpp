// Which listing of a device a run writes, whatever the mode and however the agents were
// listed: the latest Modified, then the higher AgentID; identical listings are one.
#include "plan/device_listings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

const common::Timestamp kNow = common::Timestamp::fromUnix(1'800'000'000, 0, 0);

atera::Agent listing(std::int64_t agentID, const std::string& guid, int hoursAgo) {
  atera::Agent agent;
  agent.AgentID = agentID;
  agent.DeviceGUID = guid;
  agent.MachineName = "PC-" + std::to_string(agentID);
  agent.Modified = kNow.plus(-std::chrono::hours(hoursAgo));
  return agent;
}

TEST(DeviceListings, TheLatestListingOfADeviceIsWrittenAcrossTheRun) {
  const struct {
    const char* name;
    // Agents listed together, group after group, as the run hands them over.
    std::vector<std::vector<atera::Agent>> groups;
    std::vector<std::vector<bool>> kept;
  } cases[] = {
      {"devices listed once are all kept",
       {{listing(1, "a", 1), listing(2, "b", 1)}, {listing(3, "c", 1)}},
       {{true, true}, {true}}},
      {"in one listing the newer wins, wherever it stands",
       {{listing(1, "dup", 1), listing(2, "other", 1), listing(3, "DUP", 5)}},
       {{true, true, false}}},
      {"on a tie the higher AgentID wins", {{listing(9, "dup", 2), listing(4, "dup", 2)}}, {{true, false}}},
      {"identical listings are one", {{listing(7, "dup", 2), listing(7, "dup", 2)}}, {{true, false}}},
      {"under a later customer, an older listing is not written over a newer one",
       {{listing(1, "two", 1)}, {listing(2, "TWO", 3)}},
       {{true}, {false}}},
      {"under a later customer, a newer listing is written after the older one",
       {{listing(1, "two", 3)}, {listing(2, "two", 1)}},
       {{true}, {true}}},
      {"listed one at a time, as the listing of every agent hands them",
       {{listing(5, "g", 1)}, {listing(6, "g", 1)}, {listing(4, "g", 1)}},
       {{true}, {true}, {false}}},
      {"agents without a GUID are all kept", {{listing(1, "", 1), listing(2, "", 1)}}, {{true, true}}},
  };
  for (const auto& c : cases) {
    plan::DeviceListings listings;
    ASSERT_EQ(c.groups.size(), c.kept.size()) << c.name;
    for (std::size_t g = 0; g < c.groups.size(); ++g) {
      EXPECT_EQ(listings.keep(c.groups[g]), c.kept[g]) << c.name << ", group " << g;
    }
  }
}

}  // namespace
