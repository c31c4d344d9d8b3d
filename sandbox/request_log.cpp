#include "sandbox/request_log.hpp"

#include <nlohmann/json.hpp>
#include <utility>

namespace sandbox {

namespace {
constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
}

std::int64_t RequestLog::sinceStart(Clock::time_point at) const {
  return std::chrono::duration_cast<std::chrono::microseconds>(at - start_).count();
}

std::size_t RequestLog::arrived(RequestKind kind, std::string method, std::string target,
                                Clock::time_point at) {
  const std::lock_guard lock(mutex_);
  if (entries_.size() >= kMostEntries) {
    ++dropped_;
    return kNoEntry;
  }
  entries_.push_back(Entry{kind, std::move(method), std::move(target), sinceStart(at)});
  return entries_.size() - 1;
}

void RequestLog::answered(std::size_t entry, Clock::time_point at) {
  const std::lock_guard lock(mutex_);
  if (entry < entries_.size()) entries_[entry].answeredUs = sinceStart(at);
}

std::string RequestLog::toJson() const {
  const std::lock_guard lock(mutex_);
  nlohmann::ordered_json requests = nlohmann::ordered_json::array();
  for (std::size_t i = firstShown_; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    requests.push_back({{"kind", kindName(entry.kind)},
                        {"method", entry.method},
                        {"target", entry.target},
                        {"arrivedUs", entry.arrivedUs},
                        {"answeredUs", entry.answeredUs}});
  }
  nlohmann::ordered_json out;
  out["requests"] = std::move(requests);
  out["dropped"] = dropped_;
  return out.dump();
}

void RequestLog::reset() {
  const std::lock_guard lock(mutex_);
  // The entries stay, unshown, so that a request still in flight notes its answer where it
  // arrived.
  firstShown_ = entries_.size();
  dropped_ = 0;
}

}  // namespace sandbox
