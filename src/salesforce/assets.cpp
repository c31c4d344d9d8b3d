#include "salesforce/assets.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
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

// The threads of one Upsert call. Each agent is a task of its own, but the (at most five)
// threads are started once per call and each takes one place in every batch: starting a
// thread costs more than the program's own share of an upsert. A batch starts only when
// every agent of the batch before it has finished, as with a thread per agent. A mutex and
// condition variables rather than semaphores: they block at once instead of spinning.
class Crew {
 public:
  explicit Crew(Shared& shared) : shared_(shared) {}
  ~Crew() {
    {
      std::lock_guard lock(mutex_);
      leaving_ = true;
    }
    batchReady_.notify_all();
  }  // then the threads are joined
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Upserts the batch and returns when every one of its agents is done.
  void run(std::span<const atera::Agent> batch) {
    startThreads(batch.size());
    if (threads_.empty()) {
      // No thread to be had: the agents are still handled, on this thread.
      for (const atera::Agent& agent : batch) upsertAgent(shared_, agent);
      return;
    }
    std::unique_lock lock(mutex_);
    batch_ = batch;
    unfinished_ = batch.size();
    ++batchNumber_;
    batchReady_.notify_all();
    batchDone_.wait(lock, [this] { return unfinished_ == 0; });
  }

 private:
  void startThreads(std::size_t wanted) {
    std::lock_guard lock(mutex_);  // the threads read how many of them there are
    while (threads_.size() < std::min(wanted, kBatchSize) && !cannotStart_) {
      try {
        threads_.emplace_back([this, place = threads_.size()] { serve(place); });
      } catch (const std::system_error&) {
        cannotStart_ = true;  // the threads already there take the other places too
      }
    }
  }

  // The thread for `place` upserts that agent of every batch (and the places after it, one
  // round of threads further, when fewer threads could be started).
  void serve(std::size_t place) {
    std::size_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      batchReady_.wait(lock, [&] { return leaving_ || batchNumber_ != seen; });
      if (leaving_) return;
      seen = batchNumber_;
      const std::span<const atera::Agent> batch = batch_;
      const std::size_t stride = threads_.size();
      lock.unlock();
      std::size_t done = 0;
      for (std::size_t i = place; i < batch.size(); i += stride, ++done) {
        const atera::Agent agent = batch[i];  // the task's own copy
        upsertAgent(shared_, agent);
      }
      lock.lock();
      unfinished_ -= done;
      if (unfinished_ == 0) batchDone_.notify_one();
    }
  }

  Shared& shared_;
  std::mutex mutex_;
  std::condition_variable batchReady_;
  std::condition_variable batchDone_;
  std::span<const atera::Agent> batch_;
  std::size_t batchNumber_ = 0;
  std::size_t unfinished_ = 0;
  bool leaving_ = false;
  bool cannotStart_ = false;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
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
