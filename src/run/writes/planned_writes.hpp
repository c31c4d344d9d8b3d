// The dry run: the reads of the chosen mode, and each write it would make put in the plan
// with the values it would change, in place of being sent. Nothing is written and no report
// is posted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plan/held_assets.hpp"
#include "plan/plan.hpp"
#include "run/writes/write_policy.hpp"
#include "salesforce/asset_collection.hpp"

namespace larkbridge {

class PlannedWrites : public WritePolicy {
 public:
  // `compare`: plan an economy run, which leaves out what the services hold already;
  // else a full run, which writes every record.
  PlannedWrites(plan::Plan& plan, bool compare, Ledger& ledger, std::function<bool()> keepGoing);

  PolicyReads reads() const override { return {compare_, compare_}; }
  WriteResult customer(CustomerWrite& write) override;
  WriteResult contact(ContactWrite& write) override;
  WriteResult contactLeftOut(const std::string& salesforceContactID, const std::string& reason) override;
  void beginAssets() override;
  void assets(const std::vector<atera::Agent>& agents, const std::string& accountID) override;
  void finishAssets() override { collection_.flush(); }
  common::Status report(RunResult& result) override;

 private:
  WriteResult unchanged(plan::Kind kind);
  void asset(const atera::Agent& agent, const std::string& accountID);

  plan::Plan& plan_;
  bool compare_;
  Ledger& ledger_;
  std::function<bool()> keepGoing_;
  std::optional<plan::HeldAssets> held_;
  // The economy run's collections, counted as they would be sent.
  salesforce::AssetCollection collection_;
};

}  // namespace larkbridge
