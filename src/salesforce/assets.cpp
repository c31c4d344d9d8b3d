#include "salesforce/assets.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <semaphore>
#include <span>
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

// The threads of one Upsert call. Each agent is a task of its own, but a thread is started
// only once per place in a batch and then takes that place's agent in every batch: starting
// a thread costs more than the program's own share of an upsert. A batch starts only when
// every agent of the batch before it has finished, as with a thread per agent.
class Crew {
 public:
  explicit Crew(Shared& shared) : shared_(shared) {}
  ~Crew() {
    for (auto& worker : workers_) {
      worker->leave = true;
      worker->go.release();
    }
  }  // then the workers' threads are joined
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Upserts the batch, one agent per thread, and returns when all of them are done.
  void run(std::span<const atera::Agent> batch) {
    std::size_t handed = 0;
    for (std::size_t place = 0; place < batch.size(); ++place) {
      Worker* worker = workerFor(place);
      if (worker == nullptr) {
        // No thread to be had: the agent is still handled, on this thread.
        upsertAgent(shared_, batch[place]);
        continue;
      }
      worker->agent = batch[place];  // the task's own copy
      worker->go.release();
      ++handed;
    }
    for (; handed > 0; --handed) finished_.acquire();
  }

 private:
  struct Worker {
    std::binary_semaphore go{0};
    atera::Agent agent;
    bool leave = false;
    std::jthread thread;  // last: started once the rest exists, joined before it goes
  };

  Worker* workerFor(std::size_t place) {
    if (place < workers_.size()) return workers_[place].get();
    auto worker = std::make_unique<Worker>();
    try {
      worker->thread = std::jthread([this, w = worker.get()] { serve(*w); });
    } catch (const std::system_error&) {
      return nullptr;
    }
    workers_.push_back(std::move(worker));
    return workers_.back().get();
  }

  void serve(Worker& worker) {
    for (;;) {
      worker.go.acquire();
      if (worker.leave) return;
      upsertAgent(shared_, worker.agent);
      finished_.release();
    }
  }

  Shared& shared_;
  std::counting_semaphore<kBatchSize> finished_{0};
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace

quartzline::SObject assetRecord(const quartzline::Client& session, const atera::Agent& agent,
                                const std::string& AccountID) {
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
  asset.Set("Account__c", AccountID);
  return asset;
}

std::pair<std::int64_t, std::int64_t> upsertWithCutoff(const std::vector<atera::Agent>& agents,
                                                       const std::string& AccountID,
                                                       const common::Timestamp& cutoff) {
  Shared shared{.session = client.get(), .cutoff = cutoff, .accountID = AccountID};
  {
    Crew crew(shared);
    const std::span<const atera::Agent> all(agents);
    for (std::size_t first = 0; first < all.size(); first += kBatchSize) {
      crew.run(all.subspan(first, std::min(kBatchSize, all.size() - first)));
    }
  }  // the crew's threads have ended here
  return {shared.success.load(), shared.err.load()};
}

std::pair<std::int64_t, std::int64_t> Upsert(const std::vector<atera::Agent>& agents,
                                             const std::string& AccountID) {
  return upsertWithCutoff(agents, AccountID, orphansDate);
}

}  // namespace salesforce
