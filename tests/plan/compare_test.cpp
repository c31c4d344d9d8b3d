// The comparison behind economy mode and the dry run: records that mean the same compare
// equal whatever form each service gives them in, and any real difference is a change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plan/asset_values.hpp"
#include "plan/atera_records.hpp"
#include "plan/held_assets.hpp"

namespace {

using plan::Changes;
using plan::FieldChange;

atera::Customer customer() {
  atera::Customer c;
  c.CustomerID = 12;
  c.CustomerName = "Acme";
  c.BusinessNumber = "001X";
  c.Phone = "01 23 45 67 89";
  c.Longitude = 2.35;
  return c;
}

TEST(AteraRecords, OnlyWhatAnUpdateSendsCounts) {
  const atera::Customer held = customer();
  atera::Customer wanted = customer();
  EXPECT_TRUE(plan::customerChanges(wanted, held).empty());

  // What Atera keeps of its own (its dates) changes nothing an update sends.
  wanted.LastModified = common::Timestamp::now();
  EXPECT_TRUE(plan::customerChanges(wanted, held).empty());

  wanted.Phone = "01 23 45 67 90";
  wanted.Domain = "";
  atera::Customer withDomain = held;
  withDomain.Domain = "acme.example";  // the update would clear it: a change
  EXPECT_EQ(plan::customerChanges(wanted, withDomain),
            (Changes{{"Domain", "\"acme.example\"", "\"\""},
                     {"Phone", "\"01 23 45 67 89\"", "\"01 23 45 67 90\""}}));

  atera::Contact heldContact;
  heldContact.EndUserID = 57;
  heldContact.CustomerID = 12;
  heldContact.Email = "old@acme.example";
  heldContact.Firstname = "Élise";
  atera::Contact wantedContact = heldContact;
  wantedContact.Email = "new@acme.example";  // Atera's contact update cannot change it
  EXPECT_TRUE(plan::contactChanges(wantedContact, heldContact).empty());
  wantedContact.CustomerID = 13;  // the contact moved with its Salesforce account
  wantedContact.IsContactPerson = true;
  EXPECT_EQ(plan::contactChanges(wantedContact, heldContact),
            (Changes{{"CustomerID", "12", "13"}, {"IsContactPerson", "false", "true"}}));
}

TEST(AteraRecords, ACreationShowsTheValuesItSets) {
  atera::Contact c;
  c.CustomerID = 12;
  c.Firstname = "Élise";
  c.Email = "elise@acme.example";
  EXPECT_EQ(plan::newContactValues(c), (Changes{{"CustomerID", "", "12"},
                                                {"Firstname", "", "\"Élise\""},
                                                {"Email", "", "\"elise@acme.example\""}}));
}

quartzline::Mapping asset(std::initializer_list<std::pair<const char*, quartzline::Value>> members) {
  quartzline::Mapping m;
  for (const auto& [name, value] : members) m.emplace(name, value);
  return m;
}

TEST(AssetValues, SalesforcesFormsEqualWhatWasWritten) {
  using quartzline::Value;
  const struct {
    const char* name;
    Value written;
    Value answered;
    bool same;
  } cases[] = {
      {"Derniere_connexion_agent__c", Value(std::string("2024-03-05T15:05:09+01:00")),
       Value(std::string("2024-03-05T14:05:09.000+0000")), true},
      {"Derniere_connexion_agent__c", Value(std::string("2024-03-05T14:05:09Z")),
       Value(std::string("2024-03-05T14:05:10.000+0000")), false},
      {"Derniere_connexion_agent__c", Value(std::string("2024-03-05T14:05:09Z")), Value(), false},
      {"Memory__c", Value(std::int64_t{16384}), Value(16384.0), true},
      {"Memory__c", Value(std::int64_t{16384}), Value(16384.5), false},
      {"Memory__c", Value(std::int64_t{0}), Value(), false},
      {"Name", Value(std::string()), Value(), true},  // Salesforce keeps empty text as null
      {"Name", Value(std::string("PC-1")), Value(std::string("PC-1 ")), false},
      {"Name", Value(std::string("pc-1")), Value(std::string("PC-1")), false},
      {"Account__c", Value(std::string("0015g00000XyZabAAB")), Value(std::string("0015g00000XyZabAAB")),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.same ? " same" : " differs"));
    const plan::AssetValues written = plan::assetValues(asset({{c.name, c.written}}));
    const plan::AssetValues answered = plan::assetValues(asset({{c.name, c.answered}}));
    EXPECT_EQ(written == answered, c.same);
    EXPECT_EQ(plan::digest(written) == plan::digest(answered), c.same);
    EXPECT_EQ(plan::assetChanges(written, &answered).empty(), c.same);
  }
}

TEST(HeldAssets, EachDeviceIsNewUnchangedOrChanged) {
  using quartzline::Value;
  const plan::AssetValues a = plan::assetValues(asset({{"Name", Value(std::string("PC-1"))}}));
  const plan::AssetValues b = plan::assetValues(asset({{"Name", Value(std::string("PC-2"))}}));
  plan::HeldAssets held(true);
  held.add("guid-1", a);
  held.add("guid-2", b);
  held.add("guid-twice", a);
  held.add("guid-twice", b);
  held.seal();

  EXPECT_EQ(held.judge("guid-1", a), plan::AssetVerdict::Unchanged);
  EXPECT_EQ(held.judge("guid-1", b), plan::AssetVerdict::Changed);
  EXPECT_EQ(held.judge("guid-3", a), plan::AssetVerdict::New);
  // GUIDs match as Salesforce matches external ids: without regard to letter case.
  EXPECT_EQ(held.judge("GUID-1", a), plan::AssetVerdict::Unchanged);
  EXPECT_EQ(held.judge("GUID-1", b), plan::AssetVerdict::Changed);
  EXPECT_NE(held.values("GUID-2"), nullptr);
  // Two records for one device: only the values both hold leave it alone.
  EXPECT_EQ(held.judge("guid-twice", a), plan::AssetVerdict::Changed);
  ASSERT_NE(held.values("guid-2"), nullptr);
  EXPECT_EQ(plan::assetChanges(a, held.values("guid-2")), (Changes{{"Name", "\"PC-2\"", "\"PC-1\""}}));

  plan::HeldAssets digestsOnly(false);
  digestsOnly.add("guid-1", a);
  digestsOnly.seal();
  EXPECT_EQ(digestsOnly.judge("guid-1", a), plan::AssetVerdict::Unchanged);
  EXPECT_EQ(digestsOnly.values("guid-1"), nullptr);
}

}  // namespace
