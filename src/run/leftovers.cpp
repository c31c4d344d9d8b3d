#include "run/leftovers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "common/log.hpp"
#include "quartzline/collections.hpp"
#include "safety/stop.hpp"
#include "salesforce/asset_delete.hpp"
#include "salesforce/asset_fields.hpp"
#include "salesforce/client.hpp"
#include "salesforce/query_pages.hpp"

namespace larkbridge {
namespace {

constexpr std::int64_t kLeastDeleteLimit = 50;
constexpr std::int64_t kDeleteLimitPercent = 5;

std::string plural(std::int64_t count, std::string_view noun) {
  return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

// Why nothing can be told of any kind: the run did not read everything it would have.
std::string interruptedBecause(const Interruption& interruption) {
  if (interruption.runTimeout()) return "the run reached its time limit (RUN_TIMEOUT)";
  return "the run was stopped by " + signalName(interruption.signal);
}

}  // namespace

std::int64_t leftoverDeleteLimit(std::optional<std::int64_t> setting, std::int64_t held) {
  if (setting) return *setting;
  return std::max(kLeastDeleteLimit, held * kDeleteLimitPercent / 100);
}

void LeftoverSearch::customers(const atera::CustomerListing& customers,
                               const std::unordered_set<std::string>& accountIDs) {
  if (!wanted()) return;
  of(plan::LeftoverKind::Customer).records =
      plan::customersLeftBehind(customers.list, customers.shortForm, accountIDs);
}

void LeftoverSearch::contacts(const atera::ContactListing& contacts) {
  if (!wanted()) return;
  Found& found = of(plan::LeftoverKind::Contact);
  if (!contacts.unreadable.empty()) {
    // A contact whose link could not be read may be linked to any Salesforce contact.
    found.unknown =
        fmt::format("the link of {} could not be read",
                    plural(static_cast<std::int64_t>(contacts.unreadable.size()), "Atera contact"));
    return;
  }
  found.records = plan::contactsLeftBehind(contacts.list, contactIDs_);
}

void LeftoverSearch::listed(const std::vector<atera::Agent>& agents) {
  if (!wanted()) return;
  for (const atera::Agent& agent : agents) listedDevices_.add(agent.DeviceGUID);
}

void LeftoverSearch::heldAsset(const quartzline::SObject& record) {
  ++heldCount_;
  held_.push_back(
      {record.StringField("Id"), record.StringField(salesforce::kAssetKey), record.StringField("Name")});
}

void LeftoverSearch::readAssets(Ledger& ledger) {
  if (!wanted()) return;
  const auto read = salesforce::queryEachPage(salesforce::kAssetObject, salesforce::leftoverAssetsQuery(),
                                              [this](std::vector<quartzline::SObject>&& page) {
                                                for (const quartzline::SObject& record : page)
                                                  heldAsset(record);
                                              });
  if (read || stopRequested()) return;  // a read cut short by a stop is a stop
  if (!salesforce::AllowanceSpent())
    common::log::error("Failed to get assets from salesforce, the assets left behind cannot be told : {}",
                       read.error());
  ledger.keep({RecordKind::AssetList, "", 0, read.error().message()});
}

std::string LeftoverSearch::deletionGuard(std::int64_t count) const {
  const std::int64_t limit = leftoverDeleteLimit(maxDelete_, heldCount_);
  if (limit == 0 || count <= limit) return {};
  if (maxDelete_) {
    return fmt::format("{} left behind are more than LEFTOVERS_MAX_DELETE allows ({})",
                       plural(count, "asset"), limit);
  }
  return fmt::format(
      "{} left behind are more than the {} a run deletes by default (the larger of 50 and 5 % of the {} "
      "Salesforce holds); set LEFTOVERS_MAX_DELETE to allow more",
      plural(count, "asset"), limit, plural(heldCount_, "asset"));
}

void LeftoverSearch::conclude(Ledger& ledger, const std::function<bool()>& keepGoing) {
  if (!wanted()) return;
  const RunResult& result = ledger.result();
  std::map<std::int64_t, int> agentListsFailed;  // by customer; 0: the listing of every agent
  bool assetsUnread = false;
  std::int64_t contactListsFailed = 0;
  for (const FailedRecord& failure : result.failures) {
    if (failure.kind == RecordKind::AgentList) ++agentListsFailed[failure.ateraNumber];
    if (failure.kind == RecordKind::AssetList) assetsUnread = true;
    if (failure.kind == RecordKind::ContactList) ++contactListsFailed;
  }
  Found& assets = of(plan::LeftoverKind::Asset);
  Found& contacts = of(plan::LeftoverKind::Contact);
  if (result.interruption) {
    for (Found& found : found_) {
      found.records.reset();
      found.unknown = interruptedBecause(*result.interruption);
    }
  } else {
    if (agentListsFailed.contains(0)) {
      assets.unknown = "the listing of every agent failed";
    } else if (!agentListsFailed.empty()) {
      std::string customers;
      for (const auto& [number, times] : agentListsFailed) {
        if (!customers.empty()) customers += ", ";
        customers += std::to_string(number);
      }
      assets.unknown = fmt::format("the agents of Atera customer{} {} could not be listed",
                                   agentListsFailed.size() == 1 ? "" : "s", customers);
    } else if (assetsUnread) {
      assets.unknown = "the assets could not be read from Salesforce";
    } else {
      assets.records = plan::assetsLeftBehind(held_, listedDevices_);
    }
    if (contactListsFailed > 0) {
      contacts.records.reset();
      contacts.unknown =
          fmt::format("the contacts of {} could not be read", plural(contactListsFailed, "account"));
    }
  }
  held_.clear();
  held_.shrink_to_fit();
  tell();
  if (mode_ == LeftoversMode::Clean) clean(ledger, keepGoing);
  ledger.report().Leftovers = std::move(report_);
}

void LeftoverSearch::tell() {
  report_.Clean = mode_ == LeftoversMode::Clean;
  for (plan::LeftoverKind kind : plan::kLeftoverKinds) {
    Found& found = of(kind);
    const std::string_view name = plan::leftoverKindName(kind);
    notifs::LeftoverKindReport shown{std::string(name), std::nullopt, {}, {}};
    if (!found.records) {
      if (found.unknown.empty()) found.unknown = "its records were not read";
      shown.Unknown = found.unknown;
      common::log::warn("Left behind: the {}s cannot be told: {}", name, found.unknown);
      if (plan_ != nullptr)
        plan_->note(fmt::format("left behind: the {}s cannot be told: {}", name, found.unknown));
    } else {
      const auto count = static_cast<std::int64_t>(found.records->size());
      shown.Count = count;
      common::log::info("Left behind: {} ({})", plural(count, name), plan::leftoverWhy(kind));
      for (const plan::Leftover& record : *found.records) {
        if (plan_ != nullptr) plan_->leftBehind(name, record.id, plan::leftoverWhy(kind));
        if (shown.First.size() < notifs::kReportedLeftovers)
          shown.First.push_back({record.id, record.name, std::string(plan::leftoverWhy(kind))});
      }
    }
    report_.Kinds.push_back(std::move(shown));
  }
}

void LeftoverSearch::clean(Ledger& ledger, const std::function<bool()>& keepGoing) {
  const Found& assets = of(plan::LeftoverKind::Asset);
  const auto refuse = [this](std::string why) {
    common::log::warn("No asset left behind was deleted: {}", why);
    if (plan_ != nullptr) plan_->note(fmt::format("no asset left behind would be deleted: {}", why));
    report_.NotDeleted = std::move(why);
  };
  if (!assets.records) return refuse("the assets left behind cannot be told: " + assets.unknown);
  const std::vector<plan::Leftover>& records = *assets.records;
  if (records.empty()) return;
  if (std::string guard = deletionGuard(static_cast<std::int64_t>(records.size())); !guard.empty())
    return refuse(std::move(guard));
  if (!keepGoing()) return refuse(interruptedBecause(*ledger.result().interruption));

  if (plan_ != nullptr) {
    for (const plan::Leftover& record : records) {
      plan_->step(plan::Action::Delete, plan::Kind::Asset,
                  fmt::format("{} (Salesforce record {})", record.id, record.recordID), {});
    }
    const auto size = static_cast<std::int64_t>(quartzline::kCollectionLimit);
    plan_->request(plan::WriteRequest::SalesforceCollectionsDelete,
                   (static_cast<std::int64_t>(records.size()) + size - 1) / size);
    return;
  }
  std::vector<std::string> ids;
  std::unordered_map<std::string, const plan::Leftover*> byID;
  ids.reserve(records.size());
  for (const plan::Leftover& record : records) {
    ids.push_back(record.recordID);
    byID.emplace(record.recordID, &record);
  }
  salesforce::DeleteOutcome outcome = salesforce::DeleteAssets(ids, keepGoing);
  report_.Deleted = outcome.deleted;
  for (salesforce::FailedDelete& failed : outcome.failed) {
    const auto found = byID.find(failed.recordID);
    std::string device = found != byID.end() ? found->second->id : std::string();
    const common::log::RecordScope scope("asset", device);
    // Once Salesforce's allowance is spent every deletion fails for it: the run says so once.
    if (!salesforce::AllowanceSpent())
      common::log::error("Failed to delete asset for device {} (Salesforce record {}): {}", device,
                         failed.recordID, failed.cause);
    ledger.keep({RecordKind::Asset, std::move(device), 0, "not deleted: " + failed.cause});
  }
  common::log::info("Deleted {} left behind from Salesforce (its recycle bin keeps them 15 days)",
                    plural(outcome.deleted, "asset"));
  const auto tried = outcome.deleted + static_cast<std::int64_t>(outcome.failed.size());
  if (tried < static_cast<std::int64_t>(records.size()) && ledger.result().interruption) {
    report_.NotDeleted =
        fmt::format("{} not deleted: {}", plural(static_cast<std::int64_t>(records.size()) - tried, "asset"),
                    interruptedBecause(*ledger.result().interruption));
  }
}

}  // namespace larkbridge
