// Economy mode's asset writes: the assets that changed, gathered into collections of up to
// 200 and upserted one collection at a time, so that 200 changed assets cost one API call.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "atera/agent.hpp"
#include "quartzline/collections.hpp"
#include "quartzline/sobject.hpp"

namespace salesforce {

class AssetCollection {
 public:
  // Called once per asset sent, in the order added, with how its upsert went. A failed one
  // has already been logged as a single upsert's failure is: its reason as a diagnostic
  // line, then "failed upsert for" with the whole agent.
  using OnWritten =
      std::function<void(const atera::Agent& agent, const quartzline::CollectionOutcome& outcome)>;

  // Sends one collection and gives one outcome per record, in order.
  using Send =
      std::function<std::vector<quartzline::CollectionOutcome>(std::span<const quartzline::SObject>)>;

  // `send`: quartzline::UpsertCollection unless another is given (a dry run counts instead).
  explicit AssetCollection(OnWritten onWritten, Send send = {});

  // Adds the agent's asset record; sends the collection when it is full.
  void add(const atera::Agent& agent, quartzline::SObject record);
  // Takes back the record of the device that waits to be sent, if one does (GUIDs compared as
  // Salesforce compares external ids, without regard to case): Salesforce refuses a device
  // twice in one collection, and only the later listing of a device is to be written. Gives
  // the agent whose record was taken back.
  std::optional<atera::Agent> withdraw(std::string_view deviceGUID);
  // Sends what is gathered, if anything.
  void flush();

 private:
  OnWritten onWritten_;
  Send send_;
  std::vector<atera::Agent> agents_;
  std::vector<quartzline::SObject> records_;
  std::unordered_map<std::string, std::size_t> pending_;  // a waiting device's place, by lowered GUID
};

}  // namespace salesforce
