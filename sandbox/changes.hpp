// What the services changed during this run, for the closing summary and /_sandbox/state.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace sandbox {

struct Changes {
  std::atomic<std::int64_t> customersCreated{0};
  std::atomic<std::int64_t> customersUpdated{0};
  std::atomic<std::int64_t> contactsCreated{0};
  std::atomic<std::int64_t> contactsUpdated{0};
  std::atomic<std::int64_t> linksWritten{0};
  std::atomic<std::int64_t> assetsCreated{0};
  std::atomic<std::int64_t> assetsUpdated{0};
  std::atomic<std::int64_t> assetsDeleted{0};
  std::atomic<std::int64_t> reportsReceived{0};

  static void add(std::atomic<std::int64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }
  // {"atera.customers.created":n,...}; `assetsNotSent` is worked out by the caller.
  std::string toJson(std::int64_t assetsNotSent) const;
};

}  // namespace sandbox
