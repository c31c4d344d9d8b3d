// What the asset writes compare with: the Asset_Atera__c records Salesforce holds.
#pragma once

#include "plan/held_assets.hpp"
#include "run/ledger.hpp"
#include "run/writes/write_policy.hpp"

namespace larkbridge {

// The records, read with one paged query (with their values when `keepValues`, for a plan).
// When they cannot be read, the error is logged and kept as a failure, and every asset
// counts as new: a needless write costs a call, a missed one loses data.
// `watch`, when given, sees every record read (of a read that fails too: the kept failure
// tells).
plan::HeldAssets readHeldAssets(bool keepValues, Ledger& ledger, const HeldAssetWatch& watch = {});

}  // namespace larkbridge
