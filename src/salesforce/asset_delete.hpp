// The deletion of Asset_Atera__c records by their ids, in sObject Collections of up to 200,
// one API call each. Salesforce keeps a deleted record in its recycle bin for 15 days.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace salesforce {

// A record whose deletion failed: its id and why (Salesforce's error).
struct FailedDelete {
  std::string recordID;
  std::string cause;
};

struct DeleteOutcome {
  std::int64_t deleted = 0;
  std::vector<FailedDelete> failed;
};

// Deletes the records on the run's session, one collection after the other. When
// `keepGoing` answers false before a collection, the ids from it on are neither deleted nor in
// the outcome. A failure of each record is logged as a diagnostic line.
DeleteOutcome DeleteAssets(std::span<const std::string> recordIDs, const std::function<bool()>& keepGoing);

}  // namespace salesforce
