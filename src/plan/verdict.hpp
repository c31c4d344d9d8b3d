// What a run does with one record it decided on: write it (and how), or leave it as the
// service holds it, and what the write sets. One pure function per kind of record, so that
// economy mode, which acts on the verdict, and the dry run, which plans it, cannot disagree.
#pragma once

#include <string_view>

#include "atera/contact.hpp"
#include "atera/customer.hpp"
#include "plan/asset_values.hpp"
#include "plan/change.hpp"
#include "plan/held_assets.hpp"

namespace plan {

// Which records a run writes: every one (the full mode), or only those that differ from what
// the services hold (economy mode).
enum class Rule { WriteEvery, WriteDiffering };

// Whether a run under the rule reads what the services hold, to compare with it.
constexpr bool compares(Rule rule) { return rule == Rule::WriteDiffering; }

enum class Write {
  Leave,   // the service holds it as it would be written
  Create,  // a record the service does not hold yet
  Update,  // a record the service holds, with other values
  Upsert,  // an asset written without comparing: created or updated, as Salesforce finds it
};

struct Verdict {
  Write write = Write::Leave;
  bool writeLink = false;  // a contact's link to its Salesforce contact is written too
  Changes changes;         // what the write sets (before: empty for a new record); empty to leave
};

// A customer is left only under WriteDiffering, when Atera holds it (`held`) with every
// value its update sends.
Verdict customerVerdict(Rule rule, const atera::Customer& wanted, const atera::Customer* held);

// A contact found by its link (`foundByLink`, `held` holds it) never gets its link again under
// WriteDiffering, and is left when Atera holds every value its update sends; every other
// contact is written with its link (an adopted one's values may be Atera's already).
Verdict contactVerdict(Rule rule, const atera::Contact& wanted, const atera::Contact* held, bool foundByLink);

// A fresh device's asset: under WriteEvery an Upsert; under WriteDiffering a Create, an Update
// or a Leave as `held` judges it (with no `held`, every asset is new). Its changes are the
// values that differ from the held ones, when `held` keeps them (a dry run's), and every value
// of a new or upserted asset; none are worked out when `held` keeps digests alone.
Verdict assetVerdict(Rule rule, const HeldAssets* held, std::string_view deviceGUID,
                     const AssetValues& wanted);

}  // namespace plan
