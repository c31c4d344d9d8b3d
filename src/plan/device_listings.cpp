#include "plan/device_listings.hpp"

#include "common/ascii.hpp"

namespace plan {
namespace {

bool newer(const common::Timestamp& modified, std::int64_t agentID, const common::Timestamp& heldModified,
           std::int64_t heldAgentID) {
  if (heldModified.before(modified)) return true;
  if (modified.before(heldModified)) return false;
  return agentID > heldAgentID;
}

}  // namespace

std::vector<bool> DeviceListings::keep(std::span<const atera::Agent> agents) {
  std::vector<bool> kept(agents.size(), true);
  // The winner of each device among these agents, by position.
  std::unordered_map<std::string, std::size_t> winner;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    if (agents[i].DeviceGUID.empty()) continue;
    auto [it, first] = winner.emplace(common::asciiLowered(agents[i].DeviceGUID), i);
    if (first) continue;
    const atera::Agent& held = agents[it->second];
    if (newer(agents[i].Modified, agents[i].AgentID, held.Modified, held.AgentID)) {
      kept[it->second] = false;
      it->second = i;
    } else {
      kept[i] = false;
    }
  }
  for (auto& [guid, at] : winner) {
    const atera::Agent& agent = agents[at];
    auto [held, first] = kept_.try_emplace(guid, Kept{agent.Modified, agent.AgentID});
    if (first) continue;
    if (newer(agent.Modified, agent.AgentID, held->second.modified, held->second.agentID)) {
      held->second = {agent.Modified, agent.AgentID};
    } else {
      kept[at] = false;
    }
  }
  return kept;
}

}  // namespace plan
