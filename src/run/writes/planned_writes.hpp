// The dry run: the reads of the chosen mode, and each write it would make put in the plan
// with the values it would change, in place of being sent. Nothing is written and no report
// is posted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plan/held_assets.hpp"
#include "plan/plan.hpp"
#include "plan/verdict.hpp"
#include "run/writes/write_policy.hpp"
#include "salesforce/asset_collection.hpp"

namespace larkbridge {

class PlannedWrites : public WritePolicy {
 public:
  // Plans the run of `rule`: each record's verdict under it (plan/verdict.hpp) becomes a step.
  PlannedWrites(plan::Plan& plan, plan::Rule rule, Ledger& ledger, std::function<bool()> keepGoing);

  PolicyReads reads() const override {
    return {plan::compares(rule_), plan::compares(rule_), plan::compares(rule_)};
  }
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
  plan::Rule rule_;
  Ledger& ledger_;
  std::function<bool()> keepGoing_;
  std::optional<plan::HeldAssets> held_;
  // The economy run's collections, counted as they would be sent.
  salesforce::AssetCollection collection_;
};

}  // namespace larkbridge
