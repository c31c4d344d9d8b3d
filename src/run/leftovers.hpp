// The run's search for what the sync leaves behind (LEFTOVERS): it gathers what the passes
// read, tells at the end what is left behind, or why it cannot, in the log, the report and
// the dry run's plan, and with LEFTOVERS=clean deletes the assets of devices gone from Atera,
// unless a guard holds it back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "atera/agent.hpp"
#include "atera/contact.hpp"
#include "atera/customer.hpp"
#include "plan/leftovers.hpp"
#include "plan/plan.hpp"
#include "quartzline/sobject.hpp"
#include "run/ledger.hpp"
#include "settings.hpp"

namespace larkbridge {

// The most assets a clean run deletes: `setting` when given (0: no limit), else the larger of
// 50 and 5 % of the `held` assets Salesforce holds.
std::int64_t leftoverDeleteLimit(std::optional<std::int64_t> setting, std::int64_t held);

class LeftoverSearch {
 public:
  // `plan`: the dry run's, which shows what a run would tell and delete.
  LeftoverSearch(LeftoversMode mode, std::optional<std::int64_t> maxDelete, plan::Plan* plan)
      : mode_(mode), maxDelete_(maxDelete), plan_(plan) {}

  bool wanted() const { return mode_ != LeftoversMode::Off; }

  // The account pass's reads, once it went through every account.
  void customers(const atera::CustomerListing& customers, const std::unordered_set<std::string>& accountIDs);
  void contactRead(const std::string& salesforceContactID) {
    if (wanted()) contactIDs_.insert(salesforceContactID);
  }
  void contacts(const atera::ContactListing& contacts);

  // Every agent a listing of the run gave, stale ones and devices listed twice included.
  void listed(const std::vector<atera::Agent>& agents);
  // One asset record as a policy's read of the held assets gives it.
  void heldAsset(const quartzline::SObject& record);
  // The assets' own query, for a run whose policy does not read them; a failure is kept in
  // the ledger. Nothing when the search is not wanted.
  void readAssets(Ledger& ledger);

  // At the run's end: what is left behind, or why it cannot be told, in the log, the plan and
  // the result's report; the deletions of a clean run, each failure kept in the ledger.
  // `keepGoing` tells whether the run may go on.
  void conclude(Ledger& ledger, const std::function<bool()>& keepGoing);

 private:
  struct Found {
    std::optional<std::vector<plan::Leftover>> records;  // nothing: could not tell
    std::string unknown;
  };
  Found& of(plan::LeftoverKind kind) { return found_[static_cast<std::size_t>(kind)]; }
  void tell();
  // Why no asset may be deleted; empty when they may.
  std::string deletionGuard(std::int64_t count) const;
  void clean(Ledger& ledger, const std::function<bool()>& keepGoing);

  LeftoversMode mode_;
  std::optional<std::int64_t> maxDelete_;
  plan::Plan* plan_;
  std::array<Found, 3> found_{};
  std::unordered_set<std::string> contactIDs_;
  plan::ListedDevices listedDevices_;
  std::vector<plan::HeldAsset> held_;
  std::int64_t heldCount_ = 0;
  notifs::Leftovers report_;
};

}  // namespace larkbridge
