#include "salesforce/assets.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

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

// The threads of one Upsert call. Each agent is a task of its own, but the (at most five)
// threads are started once per call and each takes one place in every batch: starting a
// thread costs more than the program's own share of an upsert. A batch starts only when
// every agent of the batch before it has finished, as with a thread per agent.
//
// Each thread has its own mutex and condition variable, so waking the five of them costs
// five wake-ups and no contention; mutexes and condition variables rather than semaphores
// or atomic waits, which spin with sched_yield before they block.
class Crew {
 public:
  explicit Crew(Shared& shared) : shared_(shared) {}
  ~Crew() {
    for (auto& worker : workers_) {
      {
        std::lock_guard lock(worker->mutex);
        worker->leave = true;
      }
      worker->wake.notify_one();
    }
  }  // then the threads are joined
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Upserts the batch and returns when every one of its agents is done.
  void run(std::span<const atera::Agent> batch) {
    startWorkers(batch.size());
    if (workers_.empty()) {
      // No thread to be had: the agents are still handled, on this thread.
      for (const atera::Agent& agent : batch) upsertAgent(shared_, agent);
      return;
    }
    const std::size_t busy = std::min(batch.size(), workers_.size());
    unfinished_.store(busy);
    for (std::size_t place = 0; place < busy; ++place) {
      Worker& worker = *workers_[place];
      {
        std::lock_guard lock(worker.mutex);
        worker.batch = batch;
        worker.stride = workers_.size();
      }
      worker.wake.notify_one();
    }
    std::unique_lock lock(doneMutex_);
    done_.wait(lock, [this] { return unfinished_.load() == 0; });
  }

 private:
  struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::span<const atera::Agent> batch;  // non-empty: a batch to work on
    std::size_t stride = 0;               // how many threads share the batch
    bool leave = false;
    std::jthread thread;  // last: started once the rest exists, joined before it goes
  };

  void startWorkers(std::size_t wanted) {
    while (workers_.size() < std::min(wanted, kBatchSize) && !cannotStart_) {
      auto worker = std::make_unique<Worker>();
      try {
        worker->thread = std::jthread([this, w = worker.get(), place = workers_.size()] { serve(*w, place); });
      } catch (const std::system_error&) {
        cannotStart_ = true;  // the threads already there take the other places too
        return;
      }
      workers_.push_back(std::move(worker));
    }
  }

  // The thread for `place` upserts that agent of every batch, and the places one round of
  // threads further when fewer threads could be started.
  void serve(Worker& worker, std::size_t place) {
    for (;;) {
      std::span<const atera::Agent> batch;
      std::size_t stride = 0;
      {
        std::unique_lock lock(worker.mutex);
        worker.wake.wait(lock, [&] { return worker.leave || !worker.batch.empty(); });
        if (worker.leave) return;
        batch = std::exchange(worker.batch, {});
        stride = worker.stride;
      }
      for (std::size_t i = place; i < batch.size(); i += stride) {
        const atera::Agent agent = batch[i];  // the task's own copy
        upsertAgent(shared_, agent);
      }
      if (unfinished_.fetch_sub(1) == 1) {
        std::lock_guard lock(doneMutex_);  // the dispatcher is either waiting or yet to look
        done_.notify_one();
      }
    }
  }

  Shared& shared_;
  std::atomic<std::size_t> unfinished_{0};  // threads still working on the batch
  std::mutex doneMutex_;
  std::condition_variable done_;
  bool cannotStart_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;  // last: joined before the rest goes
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
