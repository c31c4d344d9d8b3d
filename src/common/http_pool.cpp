// The pools' curl side: making, sharing and cleaning up handles.
#include "common/http_pool.hpp"

#include <curl/curl.h>

namespace common::http::internal {
namespace {

static_assert(static_cast<std::size_t>(CURL_LOCK_DATA_LAST) <= SharedCaches::kLockKinds);

void lock(CURL*, curl_lock_data data, curl_lock_access, void* mutexes) {
  (*static_cast<SharedCaches::Mutexes*>(mutexes))[static_cast<std::size_t>(data)].lock();
}
void unlock(CURL*, curl_lock_data data, void* mutexes) {
  (*static_cast<SharedCaches::Mutexes*>(mutexes))[static_cast<std::size_t>(data)].unlock();
}

// Connections live in a multi handle's cache, so each multi handle keeps the live connections
// of the requests it performed; handing it back to the pool keeps them for the next request.
// Its cache holds the services' hosts and the parallel connections of a batch with room to
// spare: by default it would shrink back to four connections after a batch and close the
// oldest, which would be the ones to the other services.
constexpr long kMaxCachedConnections = 32;

}  // namespace

void EasyCleanup::operator()(void* handle) const { curl_easy_cleanup(static_cast<CURL*>(handle)); }
void MultiCleanup::operator()(void* multi) const { curl_multi_cleanup(static_cast<CURLM*>(multi)); }

SharedCaches::SharedCaches() {
  CURLSH* share = curl_share_init();
  share_ = share;
  if (share == nullptr) return;
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlock);
  curl_share_setopt(share, CURLSHOPT_USERDATA, &mutexes_);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

SharedCaches::~SharedCaches() {
  if (share_ != nullptr) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

EasyHandle makeEasyHandle(void* share) {
  EasyHandle handle(curl_easy_init());
  // The share stays attached through curl_easy_reset, so it is set once per handle.
  if (handle && share != nullptr) curl_easy_setopt(static_cast<CURL*>(handle.get()), CURLOPT_SHARE, share);
  return handle;
}

MultiHandle makeMultiHandle() {
  MultiHandle multi(curl_multi_init());
  if (multi) curl_multi_setopt(static_cast<CURLM*>(multi.get()), CURLMOPT_MAXCONNECTS, kMaxCachedConnections);
  return multi;
}

}  // namespace common::http::internal
