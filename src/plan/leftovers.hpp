// What a sync leaves behind: the assets of devices gone from Atera, and the Atera customers
// and contacts whose Salesforce side is gone, decided from what a run has read alone.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "atera/contact.hpp"
#include "atera/customer.hpp"

namespace plan {

enum class LeftoverKind { Asset, Customer, Contact };

inline constexpr std::array<LeftoverKind, 3> kLeftoverKinds{LeftoverKind::Asset, LeftoverKind::Customer,
                                                            LeftoverKind::Contact};

// "asset", "customer", "contact".
std::string_view leftoverKindName(LeftoverKind kind);

// Why a record of the kind is left behind: "device gone from Atera", ...
std::string_view leftoverWhy(LeftoverKind kind);

// Whether `text` has the shape of a Salesforce record id: 15 or 18 ASCII letters and digits.
bool holdsSalesforceID(std::string_view text);

// One record left behind: an asset by its device's GUID, a customer or a contact by its Atera
// number; its name; why; and for an asset, its Salesforce record id (what a deletion names).
struct Leftover {
  LeftoverKind kind = LeftoverKind::Asset;
  std::string id;
  std::string name;
  std::string recordID;
};

// An Asset_Atera__c as Salesforce holds it, as far as telling whether it is left behind goes.
struct HeldAsset {
  std::string recordID;
  std::string deviceGUID;
  std::string name;
};

// The devices a run listed, by the key the run matches assets with (plan::deviceKey).
class ListedDevices {
 public:
  void add(std::string_view deviceGUID);
  bool contains(std::string_view deviceGUID) const;

 private:
  std::unordered_set<std::string> keys_;
};

// The held assets whose device no listing of the run gave, in the order held. An asset with no
// GUID is no device's, and is never left behind.
std::vector<Leftover> assetsLeftBehind(const std::vector<HeldAsset>& held, const ListedDevices& listed);

// The linked Atera customers whose account is not among `accountIDs` (the client accounts
// read): those by the full id in `linked`, and those under the 15-character form of an id in
// `shortForm` that no account's id begins with (the form is case-sensitive). A business
// number that does not hold an id's shape is no link. In Atera's order of numbers.
std::vector<Leftover> customersLeftBehind(
    const atera::CustomerList& linked,
    const std::unordered_map<std::string, std::vector<atera::Customer>>& shortForm,
    const std::unordered_set<std::string>& accountIDs);

// The linked Atera contacts whose "SalesforceID" names none of `contactIDs` (the contacts of
// the client accounts read), in Atera's order of numbers.
std::vector<Leftover> contactsLeftBehind(const atera::ContactList& linked,
                                         const std::unordered_set<std::string>& contactIDs);

}  // namespace plan
