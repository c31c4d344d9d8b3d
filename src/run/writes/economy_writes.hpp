// Economy mode: what the full mode writes, left out where the service already holds it, as
// each record's verdict under plan::Rule::WriteDiffering says (plan/verdict.hpp); a fresh
// device's asset goes in collections of up to 200, one API call each.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plan/held_assets.hpp"
#include "plan/verdict.hpp"
#include "run/writes/full_writes.hpp"
#include "salesforce/asset_collection.hpp"

namespace larkbridge {

class EconomyWrites : public FullWrites {
 public:
  EconomyWrites(Ledger& ledger, std::function<bool()> keepGoing);

  PolicyReads reads() const override { return {true, true, true}; }
  WriteResult customer(CustomerWrite& write) override;
  WriteResult contact(ContactWrite& write) override;
  void beginAssets() override;
  void assets(const std::vector<atera::Agent>& agents, const std::string& accountID) override;
  void finishAssets() override { collection_.flush(); }
  common::Status report(RunResult& result) override;

 private:
  static constexpr plan::Rule kRule = plan::Rule::WriteDiffering;

  void written(const atera::Agent& agent, const quartzline::CollectionOutcome& outcome);
  // A device listed twice goes once, with its later listing, as the full mode leaves it.
  void supersede(const atera::Agent& agent);

  std::optional<plan::HeldAssets> held_;
  salesforce::AssetCollection collection_;
};

}  // namespace larkbridge
