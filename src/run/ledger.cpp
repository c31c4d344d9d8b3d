#include "run/ledger.hpp"

#include <fmt/format.h>

#include <utility>

#include "common/log.hpp"
#include "salesforce/client.hpp"

namespace larkbridge {
void Ledger::listed(plan::Kind kind, std::int64_t count) {
  result_.report.*reportCounters(kind).total += count;
}

void Ledger::counted(plan::Kind kind, WriteOutcome outcome, std::int64_t count) {
  if (outcome == WriteOutcome::Failed) {
    result_.report.*reportCounters(kind).errors += count;
    result_.writes.of(kind).failed += count;
  } else {
    result_.report.*reportCounters(kind).success += count;
    plan::Tally& tally = result_.writes.of(kind);
    if (outcome == WriteOutcome::Created) tally.created += count;
    if (outcome == WriteOutcome::Updated) tally.updated += count;
    if (outcome == WriteOutcome::Unchanged) tally.unchanged += count;
  }
  if (observer_ && count > 0) observer_(kind);
}

void Ledger::failedWrite(plan::Kind kind, FailedRecord failure) {
  counted(kind, WriteOutcome::Failed);
  result_.failures.push_back(std::move(failure));
}

void Ledger::writeFailed(FailedRecord failure) {
  const bool customer = failure.kind == RecordKind::Customer;
  const std::string_view kind = recordKindName(failure.kind);
  const common::log::RecordScope record(kind, failure.salesforceID, failure.ateraNumber);
  std::string atera;
  if (failure.ateraNumber > 0) atera = fmt::format(" (Atera {} {})", kind, failure.ateraNumber);
  common::log::error("Failed to write {} for Salesforce {} {}{}: {}", kind, customer ? "account" : "contact",
                     failure.salesforceID, atera, failure.cause);
  // The kind before the record goes: an argument's evaluation and another's move are unordered.
  const plan::Kind counted = countedKind(failure.kind).value_or(plan::Kind::Contact);
  failedWrite(counted, std::move(failure));
}

void Ledger::assetFailed(FailedRecord failure) {
  const common::log::RecordScope record(recordKindName(failure.kind), failure.salesforceID);
  // Once Salesforce's allowance is spent every asset fails for it: the run says so once.
  if (!salesforce::AllowanceSpent())
    common::log::error("Failed to write asset for device {}: {}", failure.salesforceID, failure.cause);
  const plan::Kind counted = countedKind(failure.kind).value_or(plan::Kind::Asset);
  failedWrite(counted, std::move(failure));
}

void Ledger::listingFailed(FailedRecord failure) {
  const common::log::RecordScope record(recordKindName(failure.kind), failure.salesforceID,
                                        failure.ateraNumber);
  common::log::write(common::log::Level::Error, failure.cause);
  keep(std::move(failure));
}

void Ledger::keep(FailedRecord failure) { result_.failures.push_back(std::move(failure)); }

}  // namespace larkbridge
