#include "run/ledger.hpp"

#include <fmt/format.h>

#include <utility>

#include "common/log.hpp"
#include "salesforce/client.hpp"

namespace larkbridge {
namespace {

struct Counters {
  std::int64_t& total;
  std::int64_t& success;
  std::int64_t& errors;
};

Counters countersOf(notifs::Report& r, plan::Kind kind) {
  switch (kind) {
    case plan::Kind::Customer:
      return {r.CustomersTotal, r.CustomersSuccess, r.CustomersErrors};
    case plan::Kind::Contact:
      return {r.ContactsTotal, r.ContactsSuccess, r.ContactsErrors};
    case plan::Kind::Asset:
      break;
  }
  return {r.AssetsTotal, r.AssetsSuccess, r.AssetsErrors};
}

}  // namespace

void Ledger::listed(plan::Kind kind, std::int64_t count) { countersOf(result_.report, kind).total += count; }

void Ledger::counted(plan::Kind kind, WriteOutcome outcome, std::int64_t count) {
  if (outcome == WriteOutcome::Failed) {
    countersOf(result_.report, kind).errors += count;
    result_.writes.of(kind).failed += count;
  } else {
    countersOf(result_.report, kind).success += count;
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
  failedWrite(customer ? plan::Kind::Customer : plan::Kind::Contact, std::move(failure));
}

void Ledger::assetFailed(FailedRecord failure) {
  const common::log::RecordScope record(recordKindName(failure.kind), failure.salesforceID);
  // Once Salesforce's allowance is spent every asset fails for it: the run says so once.
  if (!salesforce::AllowanceSpent())
    common::log::error("Failed to write asset for device {}: {}", failure.salesforceID, failure.cause);
  failedWrite(plan::Kind::Asset, std::move(failure));
}

void Ledger::listingFailed(FailedRecord failure) {
  const common::log::RecordScope record(recordKindName(failure.kind), failure.salesforceID,
                                        failure.ateraNumber);
  common::log::write(common::log::Level::Error, failure.cause);
  keep(std::move(failure));
}

void Ledger::keep(FailedRecord failure) { result_.failures.push_back(std::move(failure)); }

}  // namespace larkbridge
