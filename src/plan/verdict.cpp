#include "plan/verdict.hpp"

#include <utility>

#include "plan/atera_records.hpp"

namespace plan {
namespace {

Write creationOrUpdate(bool update) { return update ? Write::Update : Write::Create; }

}  // namespace

Verdict customerVerdict(Rule rule, const atera::Customer& wanted, const atera::Customer* held) {
  const bool update = wanted.CustomerID > 0;
  Changes changes = held != nullptr ? customerChanges(wanted, *held) : newCustomerValues(wanted);
  if (compares(rule) && held != nullptr && update && changes.empty()) return {};
  return {creationOrUpdate(update), false, std::move(changes)};
}

Verdict contactVerdict(Rule rule, const atera::Contact& wanted, const atera::Contact* held,
                       bool foundByLink) {
  const bool update = wanted.EndUserID > 0;
  Changes changes = held != nullptr ? contactChanges(wanted, *held) : newContactValues(wanted);
  const bool linkHeld = compares(rule) && foundByLink && held != nullptr && update;
  if (linkHeld && changes.empty()) return {};
  return {creationOrUpdate(update), !linkHeld, std::move(changes)};
}

Verdict assetVerdict(Rule rule, const HeldAssets* held, std::string_view deviceGUID,
                     const AssetValues& wanted) {
  if (!compares(rule)) return {Write::Upsert, false, assetChanges(wanted, nullptr)};
  const AssetVerdict judged = held != nullptr ? held->judge(deviceGUID, wanted) : AssetVerdict::New;
  if (judged == AssetVerdict::Unchanged) return {};
  const bool isNew = judged == AssetVerdict::New;
  Verdict verdict{isNew ? Write::Create : Write::Update, false, {}};
  if (held != nullptr && held->keepsValues())
    verdict.changes = assetChanges(wanted, isNew ? nullptr : held->values(deviceGUID));
  return verdict;
}

}  // namespace plan
