// The nightly job's own pattern: every customer and contact written to Atera with its link,
// every fresh device upserted into Salesforce, five at a time, every run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "run/writes/write_policy.hpp"

namespace larkbridge {

class FullWrites : public WritePolicy {
 public:
  FullWrites(Ledger& ledger, std::function<bool()> keepGoing);

  PolicyReads reads() const override { return {}; }
  WriteResult customer(CustomerWrite& write) override;
  WriteResult contact(ContactWrite& write) override { return post(write, atera::Link::Write); }
  WriteResult contactLeftOut(const std::string& salesforceContactID, const std::string& reason) override;
  void assets(const std::vector<atera::Agent>& agents, const std::string& accountID) override;
  common::Status report(RunResult& result) override;

 protected:
  // Creates or updates the contact (announcing an adoption first), its link as `link` says.
  static WriteResult post(ContactWrite& write, atera::Link link);

  Ledger& ledger_;
  std::function<bool()> keepGoing_;
};

}  // namespace larkbridge
