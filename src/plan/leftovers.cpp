#include "plan/leftovers.hpp"

#include <algorithm>

#include "common/ascii.hpp"
#include "plan/held_assets.hpp"

namespace plan {
namespace {

constexpr std::size_t kShortForm = 15;
constexpr std::size_t kLongForm = 18;

void byNumber(std::vector<Leftover>& records) {
  std::sort(records.begin(), records.end(), [](const Leftover& a, const Leftover& b) {
    if (a.id.size() != b.id.size()) return a.id.size() < b.id.size();
    return a.id < b.id;
  });
}

}  // namespace

std::string_view leftoverKindName(LeftoverKind kind) {
  switch (kind) {
    case LeftoverKind::Customer:
      return "customer";
    case LeftoverKind::Contact:
      return "contact";
    case LeftoverKind::Asset:
      break;
  }
  return "asset";
}

std::string_view leftoverWhy(LeftoverKind kind) {
  switch (kind) {
    case LeftoverKind::Customer:
      return "account deleted or no longer a client";
    case LeftoverKind::Contact:
      return "Salesforce contact deleted or no longer under a client account";
    case LeftoverKind::Asset:
      break;
  }
  return "device gone from Atera";
}

bool holdsSalesforceID(std::string_view text) {
  if (text.size() != kShortForm && text.size() != kLongForm) return false;
  return std::all_of(text.begin(), text.end(), common::isAsciiAlphanumeric);
}

void ListedDevices::add(std::string_view deviceGUID) {
  if (!deviceGUID.empty()) keys_.insert(deviceKey(deviceGUID));
}

bool ListedDevices::contains(std::string_view deviceGUID) const {
  return keys_.contains(deviceKey(deviceGUID));
}

std::vector<Leftover> assetsLeftBehind(const std::vector<HeldAsset>& held, const ListedDevices& listed) {
  std::vector<Leftover> out;
  for (const HeldAsset& asset : held) {
    if (asset.deviceGUID.empty() || listed.contains(asset.deviceGUID)) continue;
    out.push_back({LeftoverKind::Asset, asset.deviceGUID, asset.name, asset.recordID});
  }
  return out;
}

std::vector<Leftover> customersLeftBehind(
    const atera::CustomerList& linked,
    const std::unordered_map<std::string, std::vector<atera::Customer>>& shortForm,
    const std::unordered_set<std::string>& accountIDs) {
  std::unordered_set<std::string> prefixes;
  for (const std::string& id : accountIDs) prefixes.insert(id.substr(0, kShortForm));
  std::vector<Leftover> out;
  const auto leftBehind = [&out](const atera::Customer& customer) {
    out.push_back({LeftoverKind::Customer, std::to_string(customer.CustomerID), customer.CustomerName, {}});
  };
  for (const auto& [number, customer] : linked) {
    // A customer the run adopted by the short form is keyed by its account's id here.
    if (!holdsSalesforceID(number) || accountIDs.contains(number)) continue;
    leftBehind(customer);
  }
  for (const auto& [number, customers] : shortForm) {
    if (!holdsSalesforceID(number) || prefixes.contains(number)) continue;
    for (const atera::Customer& customer : customers) leftBehind(customer);
  }
  byNumber(out);
  return out;
}

std::vector<Leftover> contactsLeftBehind(const atera::ContactList& linked,
                                         const std::unordered_set<std::string>& contactIDs) {
  std::vector<Leftover> out;
  for (const auto& [salesforceID, contact] : linked) {
    if (salesforceID.empty() || contactIDs.contains(salesforceID)) continue;
    std::string name = contact.Firstname;
    if (!name.empty() && !contact.Lastname.empty()) name.push_back(' ');
    name += contact.Lastname;
    out.push_back({LeftoverKind::Contact, std::to_string(contact.EndUserID), std::move(name), {}});
  }
  byNumber(out);
  return out;
}

}  // namespace plan
