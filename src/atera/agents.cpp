// A customer's agents, gathered page by page in listing order, without filtering.
#include <fmt/format.h>

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "atera/agent.hpp"
#include "atera/paths.hpp"

namespace atera {

Gathered<std::vector<Agent>> GetAgents(std::int64_t CustomerID) {
  return std::move(GetAgentsOf(std::span(&CustomerID, 1)).front());
}

std::vector<Gathered<std::vector<Agent>>> GetAgentsOf(std::span<const std::int64_t> customerIDs) {
  std::vector<Gathered<std::vector<Agent>>> results(customerIDs.size());
  std::vector<ListingReader<Agent>> readers;
  readers.reserve(customerIDs.size());
  for (const std::int64_t customerID : customerIDs) {
    readers.emplace_back("agents", "AgentID", paths::customerAgents(customerID));
  }
  std::vector<std::size_t> reading;  // the listings whose next pages go together
  std::vector<std::string> targets;
  for (;;) {
    reading.clear();
    targets.clear();
    for (std::size_t i = 0; i < readers.size(); ++i) {
      if (customerIDs[i] == 0) continue;  // refused below, without a request
      if (auto target = readers[i].next()) {
        reading.push_back(i);
        targets.push_back(std::move(*target));
      }
    }
    if (targets.empty()) break;
    std::vector<Answer> answers = readAll(targets);
    for (std::size_t k = 0; k < reading.size(); ++k) {
      auto& list = results[reading[k]].list;
      for (Agent& agent : readers[reading[k]].take(std::move(answers[k]))) list.push_back(std::move(agent));
    }
  }
  for (std::size_t i = 0; i < readers.size(); ++i) {
    results[i].err = customerIDs[i] == 0 ? common::Error("CustomerID is required") : readers[i].takeErr();
  }
  return results;
}

std::optional<common::Error> ReadAllAgents(
    const std::function<bool(std::int64_t page, std::int64_t totalPages)>& readOn,
    const std::function<void(Agent&&)>& perAgent) {
  return readPages<Agent>("agents", "AgentID", paths::kAgents, perAgent, readOn);
}

}  // namespace atera
