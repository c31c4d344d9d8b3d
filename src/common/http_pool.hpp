// The curl objects a Client keeps for reuse: pools of easy and multi handles, and the DNS
// and TLS session caches every handle of a Client shares. Private to the HTTP layer's own
// files; curl's handle types appear here only as untyped pointers, so that no other file
// needs curl's header.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace common::http::internal {

struct EasyCleanup {
  void operator()(void* handle) const;
};
struct MultiCleanup {
  void operator()(void* multi) const;
};
using EasyHandle = std::unique_ptr<void, EasyCleanup>;
using MultiHandle = std::unique_ptr<void, MultiCleanup>;

// The DNS cache and TLS sessions shared by every handle of a Client. curl calls the lock
// functions around each access; one mutex per kind of shared data.
class SharedCaches {
 public:
  SharedCaches();
  ~SharedCaches();
  SharedCaches(const SharedCaches&) = delete;
  SharedCaches& operator=(const SharedCaches&) = delete;
  void* get() const { return share_; }  // a CURLSH*, or null when none could be made

  // Enough for every kind of data curl can share (checked where curl's header is known).
  static constexpr std::size_t kLockKinds = 16;
  using Mutexes = std::array<std::mutex, kLockKinds>;

 private:
  Mutexes mutexes_;
  void* share_ = nullptr;  // released before the mutexes
};

// Idle curl objects of one kind. A request takes one (a new one when none is idle) and gives
// it back afterwards; the pool grows to the largest number in use at once.
template <typename Handle>
class Pool {
 public:
  using Make = std::function<Handle()>;

  explicit Pool(Make make) : make_(std::move(make)) {}

  Handle take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Handle handle = std::move(idle_.back());
        idle_.pop_back();
        return handle;
      }
    }
    return make_();
  }

  void give(Handle handle) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(handle));
  }

 private:
  Make make_;
  std::mutex mutex_;
  std::vector<Handle> idle_;
};

// An object on loan from a pool, given back when the loan ends. Null when none could be made.
template <typename Handle>
class Lease {
 public:
  explicit Lease(Pool<Handle>& pool) : pool_(pool), handle_(pool.take()) {}
  ~Lease() {
    if (handle_) pool_.give(std::move(handle_));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  void* get() const { return handle_.get(); }

 private:
  Pool<Handle>& pool_;
  Handle handle_;
};

// A new easy handle attached to the shared caches (`share`, a CURLSH*, may be null).
EasyHandle makeEasyHandle(void* share);
// A new multi handle whose connection cache holds the services' hosts and a batch's
// parallel connections.
MultiHandle makeMultiHandle();

}  // namespace common::http::internal
