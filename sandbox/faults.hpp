// Fault rules: which requests get a spoiled answer, and how. A rule names a request kind (or
// "*"), a mode, an optional substring that the request's target or body must hold, and an
// optional number of requests it applies to.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/request_kind.hpp"
#include "sandbox/seeded.hpp"

namespace sandbox {

// ExpireSession ends every Salesforce session issued so far, then answers the request as it
// comes: a REST request carrying one of them gets 401 INVALID_SESSION_ID.
// RecordError fails single records rather than requests: a record of a collection upsert
// (or the record of a single upsert) whose text holds the rule's match gets the rule's error
// and is not written; the rest of the request is served as usual. Its count counts records.
// Echo answers the status with a one-line text body that repeats the request's method, its
// target (path and query) and its credential headers, as a careless proxy or service does.
// CloseAfterApply and ResetAfterApply do the work, then close or reset the connection before
// any byte of the answer: a kept-alive connection that dies under a request already applied.
// RepeatPage and Total spoil a listing's paging (paging_faults.hpp): a page that repeats one
// already read, and a total that is not the listing's.
enum class FaultMode {
  Status,
  Malformed,
  Truncated,
  WrongShape,
  Close,
  Slow,
  Hold,
  ExpireSession,
  Echo,
  RecordError,
  CloseAfterApply,
  ResetAfterApply,
  RepeatPage,
  Total,
};

struct FaultRule {
  std::optional<RequestKind> kind;  // empty: any service request
  FaultMode mode = FaultMode::Status;
  int status = 500;
  int delayMs = 0;
  std::string match;
  std::optional<std::int64_t> remaining;  // empty: every matching request
  // Only this share of the matching requests, drawn from `seed`: the same ones for the same
  // seed and the same requests. 100: every one.
  double percent = 100;
  std::uint64_t seed = 1;
  std::shared_ptr<Seeded> draws;  // the rule's own draws, kept by the book
  // Status: sent as the answer's Retry-After header when not empty (seconds or an HTTP date).
  std::string retryAfter;
  // Total: the totalPages (Atera) or totalSize (Salesforce) the answer claims.
  std::int64_t total = 0;
  // RecordError: the error each failed record gets.
  std::string errorCode = "UNABLE_TO_LOCK_ROW";
  std::string message = "unable to obtain exclusive access to this record";
};

// Reads a JSON list of rules; the error names the rule and the member at fault.
std::expected<std::vector<FaultRule>, std::string> parseFaultRules(std::string_view json);

// The rules in force, shared by every worker thread.
class FaultBook {
 public:
  void replace(std::vector<FaultRule> rules);
  // The first request rule that applies to this request, used up by one if it has a count.
  std::optional<FaultRule> take(RequestKind kind, std::string_view target, std::string_view body);
  // The first record rule of `kind` whose match `record` (a record's text) holds, used up by one.
  std::optional<FaultRule> takeRecord(RequestKind kind, std::string_view record);
  std::string toJson() const;

 private:
  mutable std::mutex mutex_;
  std::vector<FaultRule> rules_;
  std::atomic<bool> empty_{true};
};

// Requests held by the "hold" mode: each waits until the next release (or the sandbox's
// shutdown), then is served as usual.
class HoldGate {
 public:
  // Blocks the calling worker until released; returns at once once the gate is open for good.
  void hold();
  // Lets every request held now go on.
  void release();
  // Lets every held request go on and stops holding any later one (at shutdown).
  void open();
  // Waits until at least `count` requests have been held since the start, or `limit` has
  // passed; returns how many have been held and how many are held now.
  std::pair<std::int64_t, std::int64_t> waitHeld(std::int64_t count, std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t heldEver_ = 0;
  std::int64_t heldNow_ = 0;
  std::uint64_t releases_ = 0;
  bool open_ = false;
};

}  // namespace sandbox
