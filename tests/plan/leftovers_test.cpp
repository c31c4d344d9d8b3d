// What counts as left behind, decided from what a run read: the shape of an id, each kind's
// rule, and the deletion limit.
#include "plan/leftovers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;

std::vector<std::string> ids(const std::vector<plan::Leftover>& records) {
  std::vector<std::string> out;
  for (const plan::Leftover& r : records) out.push_back(r.id);
  return out;
}

TEST(LeftoverIDs, ASalesforceIDIs15Or18AsciiLettersAndDigits) {
  struct Case {
    std::string text;
    bool id;
  };
  std::vector<Case> cases;
  cases.push_back({"001SANDBOX00000001", true});
  cases.push_back({"001SANDBOX00000", true});  // the 15-character form
  cases.push_back({"001sandbox00000001", true});
  cases.push_back({"", false});
  cases.push_back({"001SANDBOX000000011", false});  // 19
  cases.push_back({"001SANDBOX0000001", false});    // 17
  cases.push_back({"001SANDBOX 0000001", false});   // a blank
  cases.push_back({"SIRET-12345678901", false});
  cases.push_back({"001SANDBOX00000\xc3\xa9", false});  // a letter outside ASCII, 18 bytes
  for (const Case& c : cases) EXPECT_EQ(plan::holdsSalesforceID(c.text), c.id) << c.text;
}

TEST(LeftoverAssets, AreThoseOfNoListedDeviceWithGuidsComparedWithoutLetterCase) {
  plan::ListedDevices listed;
  listed.add("guid-kept");
  listed.add("GUID-Stale");  // listed, though the run skips it: its asset stays
  listed.add("");
  std::vector<plan::HeldAsset> held;
  held.push_back({"a01", "GUID-KEPT", "PC-1"});
  held.push_back({"a02", "guid-stale", "PC-2"});
  held.push_back({"a03", "guid-gone", "PC-3"});
  held.push_back({"a04", "", "no device"});
  held.push_back({"a05", " guid-kept", "PC-5"});  // a blank makes another GUID, as Salesforce matches it
  const auto left = plan::assetsLeftBehind(held, listed);
  EXPECT_THAT(ids(left), ElementsAre("guid-gone", " guid-kept"));
  EXPECT_EQ(left[0].recordID, "a03");
  EXPECT_EQ(left[0].name, "PC-3");
}

atera::Customer customer(std::int64_t id, const std::string& number) {
  atera::Customer c;
  c.CustomerID = id;
  c.CustomerName = "C" + std::to_string(id);
  c.BusinessNumber = number;
  return c;
}

TEST(LeftoverCustomers, AreLinkedOnesWhoseAccountWasNotReadTheShortFormIncluded) {
  const std::string client = "001AAAAAAAAAAAAAAA";
  const std::string gone = "001BBBBBBBBBBBBBBB";
  atera::CustomerList linked;
  linked.emplace(client, customer(11, client));
  linked.emplace(gone, customer(12, gone));
  linked.emplace("NOT-AN-ID-18-BYTES", customer(13, "NOT-AN-ID-18-BYTES"));
  // A customer the run adopted by the short form, under its account's id.
  const std::string adoptedAccount = "001CCCCCCCCCCCCXYZ";
  linked.emplace(adoptedAccount, customer(14, adoptedAccount.substr(0, 15)));
  std::unordered_map<std::string, std::vector<atera::Customer>> shortForm;
  shortForm[adoptedAccount.substr(0, 15)].push_back(customer(14, adoptedAccount.substr(0, 15)));
  shortForm["001DDDDDDDDDDDD"].push_back(customer(15, "001DDDDDDDDDDDD"));
  // The short form is case-sensitive: this one is no client account's.
  shortForm["001aaaaaaaaaaaa"].push_back(customer(16, "001aaaaaaaaaaaa"));
  // Two customers under one short form of a client's id: neither was adopted, both belong.
  shortForm[client.substr(0, 15)].push_back(customer(17, client.substr(0, 15)));
  shortForm[client.substr(0, 15)].push_back(customer(18, client.substr(0, 15)));
  const auto left = plan::customersLeftBehind(linked, shortForm, {client, adoptedAccount});
  EXPECT_THAT(ids(left), ElementsAre("12", "15", "16"));
  EXPECT_EQ(left[0].name, "C12");
}

TEST(LeftoverContacts, AreLinkedOnesWhoseSalesforceContactWasNotRead) {
  atera::ContactList linked;
  atera::Contact kept;
  kept.EndUserID = 101;
  linked.emplace("003AAAAAAAAAAAAAAA", kept);
  atera::Contact gone;
  gone.EndUserID = 102;
  gone.Firstname = "Paul";
  gone.Lastname = "Gone";
  linked.emplace("003BBBBBBBBBBBBBBB", gone);
  atera::Contact lastOnly;
  lastOnly.EndUserID = 9;
  lastOnly.Lastname = "Solo";
  linked.emplace("003CCCCCCCCCCCCCCC", lastOnly);
  const auto left = plan::contactsLeftBehind(linked, {"003AAAAAAAAAAAAAAA"});
  EXPECT_THAT(ids(left), ElementsAre("9", "102"));
  EXPECT_EQ(left[0].name, "Solo");
  EXPECT_EQ(left[1].name, "Paul Gone");
}

}  // namespace
