// What the asset writes of economy mode and of a dry run make of a listed agent before they
// decide anything: it is counted, a stale device is skipped and a device that no session can
// write fails, each counted as such; a fresh one comes with the record a write would send.
#pragma once

#include <string>

#include "atera/agent.hpp"
#include "quartzline/sobject.hpp"
#include "run/ledger.hpp"

namespace larkbridge {

struct ListedAsset {
  enum class State { Stale, Unwritable, Fresh };
  State state = State::Fresh;
  quartzline::SObject record;  // a fresh device's asset record
  std::string staleness;       // why a stale device is not written (salesforce::staleness)
};

ListedAsset listAsset(const atera::Agent& agent, const std::string& accountID, Ledger& ledger);

}  // namespace larkbridge
