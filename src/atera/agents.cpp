// A customer's agents, gathered page by page in listing order, without filtering.
#include <fmt/format.h>

#include <utility>
#include <vector>

#include "atera/agent.hpp"
#include "atera/paths.hpp"

namespace atera {

Gathered<std::vector<Agent>> GetAgents(std::int64_t CustomerID) {
  Gathered<std::vector<Agent>> result;
  if (CustomerID == 0) {
    result.err = common::Error("CustomerID is required");
    return result;
  }
  result.err = readPages<Agent>("agents", "AgentID", paths::customerAgents(CustomerID),
                                [&](Agent&& agent) { result.list.push_back(std::move(agent)); });
  return result;
}

std::optional<common::Error> ReadAllAgents(
    const std::function<bool(std::int64_t page, std::int64_t totalPages)>& readOn,
    const std::function<void(Agent&&)>& perAgent) {
  return readPages<Agent>("agents", "AgentID", paths::kAgents, perAgent, readOn);
}

}  // namespace atera
