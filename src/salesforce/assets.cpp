#include "salesforce/assets.hpp"

#include <atomic>
#include <system_error>
#include <thread>

#include "common/json/printer.hpp"
#include "common/log.hpp"
#include "quartzline/force.hpp"
#include "salesforce/client.hpp"
#include "salesforce/vars.hpp"

namespace salesforce {
namespace {

// Requests in flight to Salesforce are bounded by the size of a batch.
constexpr std::size_t kBatchSize = 5;

// What the workers of one Upsert share: the session and the cutoff, only read, and the two
// counts, only added to.
struct Shared {
  const quartzline::Client* session;
  const common::Timestamp& cutoff;
  const std::string& accountID;
  std::atomic<std::int64_t> success{0};
  std::atomic<std::int64_t> err{0};
};

bool isOrphan(const atera::Agent& agent, const common::Timestamp& cutoff) {
  return agent.Modified.isZero() || agent.Modified.before(cutoff);
}

quartzline::SObject assetRecord(const quartzline::Client& session, const atera::Agent& agent,
                                const std::string& accountID) {
  auto asset = session.SObject("Asset_Atera__c");
  asset.Set("ExternalIDField", std::string("Device_Guid__c"));
  asset.Set("Machine_Name__c", agent.MachineName);
  asset.Set("App_View_Url__c", agent.AppViewURL);
  asset.Set("Name", agent.AgentName);
  asset.Set("Current_Logged_Users__c", agent.CurrentLoggedUsers);
  asset.Set("Derniere_connexion_agent__c", agent.Modified.formatRFC3339Seconds());
  asset.Set("Device_Guid__c", agent.DeviceGUID);
  asset.Set("Memory__c", std::int64_t{agent.Memory});
  asset.Set("OS__c", agent.Os);
  asset.Set("OS_Type__c", agent.OSType);
  asset.Set("Processor__c", agent.Processor);
  asset.Set("Vendor__c", agent.Vendor);
  asset.Set("Vendor_Brand_Model__c", agent.VendorBrandModel);
  asset.Set("Vendor_Serial_Number__c", agent.VendorSerialNumber);
  asset.Set("Account__c", accountID);
  return asset;
}

// True when the agent was upserted or skipped as an orphan.
bool handleAgent(const Shared& shared, const atera::Agent& agent) {
  if (isOrphan(agent, shared.cutoff)) {
    common::log::debug("skipping orphan agent {} (Last Modified: {})", agent.MachineName,
                       agent.Modified.printed());
    return true;
  }
  if (shared.session != nullptr) {
    auto asset = assetRecord(*shared.session, agent, shared.accountID);
    if (asset.Upsert() != nullptr) return true;
  }
  common::log::error("failed upsert for\n{}", common::json::printed(agent));
  return false;
}

// One worker: whatever happens, the agent lands in exactly one count and nothing escapes
// the thread (an escaping exception would end the process).
void upsertAgent(Shared& shared, const atera::Agent& agent) noexcept {
  bool succeeded = false;
  try {
    succeeded = handleAgent(shared, agent);
  } catch (...) {
    try {
      common::log::error("failed upsert for\n{}", common::json::printed(agent));
    } catch (...) {
    }
  }
  (succeeded ? shared.success : shared.err).fetch_add(1);
}

}  // namespace

std::pair<std::int64_t, std::int64_t> upsertWithCutoff(const std::vector<atera::Agent>& agents,
                                                       const std::string& AccountID,
                                                       const common::Timestamp& cutoff) {
  Shared shared{.session = client.get(), .cutoff = cutoff, .accountID = AccountID};
  std::vector<std::jthread> batch;
  batch.reserve(kBatchSize);
  for (const auto& agent : agents) {
    if (batch.size() == kBatchSize) batch.clear();  // joins: the next batch waits for this one
    auto work = [&shared, agent] { upsertAgent(shared, agent); };
    try {
      batch.emplace_back(work);
    } catch (const std::system_error&) {
      // No thread to be had: the agent is still handled, on this thread.
      work();
    }
  }
  batch.clear();
  return {shared.success.load(), shared.err.load()};
}

std::pair<std::int64_t, std::int64_t> Upsert(const std::vector<atera::Agent>& agents,
                                             const std::string& AccountID) {
  return upsertWithCutoff(agents, AccountID, orphansDate);
}

}  // namespace salesforce
