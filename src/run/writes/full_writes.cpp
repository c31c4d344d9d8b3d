#include "run/writes/full_writes.hpp"

#include <utility>

#include "common/log.hpp"
#include "notifs/report.hpp"
#include "salesforce/assets.hpp"

namespace larkbridge {

FullWrites::FullWrites(Ledger& ledger, std::function<bool()> keepGoing)
    : ledger_(ledger), keepGoing_(std::move(keepGoing)) {}

WriteResult FullWrites::customer(CustomerWrite& write) {
  const bool update = write.customer.CustomerID > 0;
  if (auto posted = atera::Post(write.customer); !posted)
    return {WriteOutcome::Failed, posted.error().message()};
  return {update ? WriteOutcome::Updated : WriteOutcome::Created, {}};
}

WriteResult FullWrites::post(ContactWrite& write, atera::Link link) {
  if (write.adopted) {
    common::log::info("Adopting Atera contact {} for Salesforce contact {} (same e-mail address, no link)",
                      write.contact.EndUserID, write.salesforceContactID);
  }
  const bool update = write.contact.EndUserID > 0;
  if (auto posted = atera::Post(write.contact, write.salesforceContactID, link); !posted) {
    return {WriteOutcome::Failed, posted.error().message()};
  }
  return {update ? WriteOutcome::Updated : WriteOutcome::Created, {}};
}

WriteResult FullWrites::contactLeftOut(const std::string&, const std::string& reason) {
  return {WriteOutcome::Failed, reason};
}

void FullWrites::assets(const std::vector<atera::Agent>& agents, const std::string& accountID) {
  ledger_.listed(plan::Kind::Asset, static_cast<std::int64_t>(agents.size()));
  salesforce::UpsertOutcome upserted = salesforce::Upsert(agents, accountID, keepGoing_);
  ledger_.counted(plan::Kind::Asset, WriteOutcome::Written, upserted.succeeded);
  for (salesforce::FailedUpsert& upsert : upserted.failed) {
    ledger_.assetFailed({RecordKind::Asset, std::move(upsert.deviceGUID), 0, std::move(upsert.cause)});
  }
}

common::Status FullWrites::report(RunResult& result) {
  auto sent = notifs::SendTeamsReport(result.report);
  if (!sent) return std::unexpected(std::move(sent.error()));
  if (!*sent) common::log::error("Failed sending report to teams");
  return {};
}

}  // namespace larkbridge
