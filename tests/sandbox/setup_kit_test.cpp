// The Salesforce setup kit (dist/salesforce) against what reads and writes the org: every field
// the asset upsert sends is in the kit with a type and length that take the values real data
// gives, the permission set grants what the readers and the upsert need, and the sandbox's
// object (its describe answer and its write checks) is the kit's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "atera/agent.hpp"
#include "common/json/fields.hpp"
#include "common/json/reader.hpp"
#include "salesforce/accounts.hpp"
#include "salesforce/asset_fields.hpp"
#include "salesforce/contacts.hpp"
#include "sandbox/asset_records.hpp"
#include "sandbox/demo_data.hpp"
#include "sandbox/generator.hpp"
#include "sandbox/kit_object.hpp"
#include "sandbox/time_text.hpp"

namespace sandbox {
namespace {

const std::string kKit = std::string(LARKBRIDGE_SOURCE_DIR) + "/dist/salesforce";

std::size_t characters(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The agents of the demo set and of a generated one, as the program reads them, each with
// the client account its customer follows.
std::vector<std::pair<atera::Agent, std::string>> sampleAgents() {
  const auto now = Clock::now();
  DataSetShape shape;
  shape.accounts = 20;
  shape.linked = 20;
  shape.devices = 30;
  std::vector<std::pair<atera::Agent, std::string>> agents;
  for (const DataSet& data : {demoDataSet(now), generateDataSet(shape, now)}) {
    const std::string account = data.salesforceAccounts.front()["Id"].get<std::string>();
    for (const AgentText& text : data.ateraAgents) {
      atera::Agent agent;
      EXPECT_TRUE(common::json::decode(text.json, agent)) << text.json;
      agents.emplace_back(std::move(agent), account);
    }
  }
  return agents;
}

TEST(SetupKit, TheCompiledInObjectIsTheKitsFiles) {
  const auto read = readKitDirectory(kKit);
  ASSERT_TRUE(read) << read.error();
  const AssetObject& built = builtInAssetObject();
  ASSERT_EQ(read->fields.size(), built.fields.size());
  for (std::size_t i = 0; i < built.fields.size(); ++i) {
    const AssetField& a = read->fields[i];
    const AssetField& b = built.fields[i];
    EXPECT_EQ(std::tie(a.name, a.metadataType, a.length, a.precision, a.scale, a.externalId, a.unique),
              std::tie(b.name, b.metadataType, b.length, b.precision, b.scale, b.externalId, b.unique))
        << a.name;
  }
  EXPECT_EQ(built.name, salesforce::kAssetObject);
}

// Each value the upsert would send for real agents fits the kit's field: a text no longer
// than its length, a whole number within its digits, a date-time where the kit has one, the
// account in a lookup to Account.
TEST(SetupKit, EveryFieldTheUpsertSendsTakesTheValuesItSends) {
  const AssetObject& kit = builtInAssetObject();
  const auto agents = sampleAgents();
  ASSERT_GT(agents.size(), 100u);
  for (const salesforce::AssetField& sent : salesforce::kAssetFields) {
    SCOPED_TRACE(sent.name);
    const AssetField* field = kit.find(sent.name);
    ASSERT_NE(field, nullptr) << "not in the kit";
    for (const auto& [agent, account] : agents) {
      const quartzline::Value value = sent.value(agent, account);
      switch (sent.type) {
        case salesforce::AssetFieldType::Text: {
          const auto* text = std::get_if<std::string>(&value);
          ASSERT_NE(text, nullptr);
          if (sent.name == "Account__c") {
            EXPECT_EQ(field->metadataType, "Lookup");
            EXPECT_EQ(field->referenceTo, "Account");
          } else {
            ASSERT_EQ(field->type, AssetFieldType::Text) << field->metadataType;
            EXPECT_LE(characters(*text), field->length) << *text;
          }
          break;
        }
        case salesforce::AssetFieldType::Number: {
          const auto* number = std::get_if<std::int64_t>(&value);
          ASSERT_NE(number, nullptr);
          ASSERT_EQ(field->metadataType, "Number");
          EXPECT_EQ(field->scale, 0);
          EXPECT_LE(std::to_string(*number).size(),
                    static_cast<std::size_t>(field->precision - field->scale));
          break;
        }
        case salesforce::AssetFieldType::DateTime: {
          const auto* text = std::get_if<std::string>(&value);
          ASSERT_NE(text, nullptr);
          EXPECT_EQ(field->metadataType, "DateTime");
          EXPECT_TRUE(parseDateTime(*text)) << *text;
          break;
        }
      }
    }
  }
  // The key the upsert's address names: a unique external id, matched without regard to case.
  const AssetField* key = kit.find(salesforce::kAssetKey);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->externalId);
  EXPECT_TRUE(key->unique);
  EXPECT_FALSE(key->caseSensitive);
  for (const auto& [agent, account] : agents) EXPECT_LE(characters(agent.DeviceGUID), key->length);
}

// A field of the kit that no run writes would be a field the sandbox accepts and the program
// never fills: the kit and the upsert list the same fields.
TEST(SetupKit, HoldsNoFieldTheUpsertDoesNotSend) {
  std::set<std::string> sent = {std::string(salesforce::kAssetKey)};
  for (const salesforce::AssetField& field : salesforce::kAssetFields) sent.insert(std::string(field.name));
  std::set<std::string> declared;
  for (const AssetField& field : builtInAssetObject().fields) declared.insert(field.name);
  EXPECT_EQ(declared, sent);
}

// What the permission set grants: object name -> rights, "Object.Field" -> editable.
struct Grants {
  std::map<std::string, std::set<std::string>> objects;
  std::map<std::string, bool> fields;
};

Grants permissionSet() {
  pugi::xml_document doc;
  const auto path = kKit + "/force-app/main/default/permissionsets/Larkbridge_Sync.permissionset-meta.xml";
  EXPECT_TRUE(doc.load_file(path.c_str())) << path;
  Grants grants;
  const pugi::xml_node root = doc.child("PermissionSet");
  for (const pugi::xml_node object : root.children("objectPermissions")) {
    auto& rights = grants.objects[object.child_value("object")];
    for (const char* right :
         {"allowRead", "allowCreate", "allowEdit", "allowDelete", "modifyAllRecords", "viewAllRecords"}) {
      if (std::string_view(object.child_value(right)) == "true") rights.insert(right);
    }
  }
  for (const pugi::xml_node field : root.children("fieldPermissions")) {
    EXPECT_STREQ(field.child_value("readable"), "true") << field.child_value("field");
    grants.fields[field.child_value("field")] = std::string_view(field.child_value("editable")) == "true";
  }
  return grants;
}

// The JSON names of a record's field table.
template <class Record>
std::vector<std::string> queriedFields() {
  std::vector<std::string> names;
  common::json::forEachField<Record>([&](const auto& field) { names.emplace_back(field.json); });
  return names;
}

// The field of a permission set that grants reading `name`: a billing field through the
// compound address; none for what every user reads (the id, a record's name).
std::optional<std::string> permissionField(const std::string& object, const std::string& name) {
  static const std::set<std::string> always = {"Id", "Name", "FirstName", "LastName"};
  if (always.contains(name)) return std::nullopt;
  if (object == "Account" && name.starts_with("Billing")) return "Account.BillingAddress";
  return object + "." + name;
}

TEST(SetupKit, ThePermissionSetGrantsWhatTheRunNeedsAndNoMore) {
  const Grants grants = permissionSet();
  const std::set<std::string> readOnly = {"allowRead"};
  // Delete: LEFTOVERS=clean deletes the assets of devices gone from Atera.
  const std::set<std::string> writer = {"allowCreate", "allowDelete", "allowEdit", "allowRead"};
  EXPECT_EQ(grants.objects.at("Account"), readOnly);
  EXPECT_EQ(grants.objects.at("Contact"), readOnly);
  EXPECT_EQ(grants.objects.at(std::string(salesforce::kAssetObject)), writer);
  EXPECT_EQ(grants.objects.size(), 3u);

  std::map<std::string, bool> expected;
  for (const std::string& name : queriedFields<salesforce::Account>()) {
    if (const auto field = permissionField("Account", name)) expected[*field] = false;
  }
  for (const std::string& name : queriedFields<salesforce::Contact>()) {
    if (const auto field = permissionField("Contact", name)) expected[*field] = false;
  }
  // Every field of the object but its name field, which is not given field by field.
  for (const AssetField& field : builtInAssetObject().fields) {
    if (field.name != "Name") expected[std::string(salesforce::kAssetObject) + "." + field.name] = true;
  }
  EXPECT_EQ(grants.fields, expected);
}

// The sandbox checks a write against the kit's lengths as Salesforce does: by characters, and
// a longer text is refused naming the field.
TEST(SetupKit, TheSandboxRefusesATextLongerThanItsField) {
  const AssetObject& kit = builtInAssetObject();
  const std::size_t length = kit.find("Machine_Name__c")->length;
  static const struct {
    std::string value;
    bool accepted;
  } cases[] = {
      {std::string(length, 'x'), true},
      {std::string(length + 1, 'x'), false},
      {[&] {
         std::string accents;
         for (std::size_t i = 0; i < length; ++i) accents += "é";
         return accents;
       }(),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.size());
    const auto stored = storedAssetFields(Json{{"Machine_Name__c", c.value}}, kit);
    EXPECT_EQ(stored.has_value(), c.accepted);
    if (!stored) {
      EXPECT_EQ(stored.error().statusCode, "STRING_TOO_LONG");
      EXPECT_THAT(stored.error().fields, ::testing::ElementsAre("Machine_Name__c"));
    }
  }
  const auto named = storedAssetFields(Json{{"Name", std::string(81, 'n')}}, kit);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().statusCode, "STRING_TOO_LONG");
}

// A kit the sandbox cannot follow is refused, naming the file and the fault.
TEST(SetupKit, AFaultyKitIsRefusedNamingItsFile) {
  const std::string object =
      R"(<CustomObject xmlns="http://soap.sforce.com/2006/04/metadata"><nameField><type>Text</type></nameField></CustomObject>)";
  const auto field = [](const std::string& body) {
    return R"(<CustomField xmlns="http://soap.sforce.com/2006/04/metadata">)" + body + "</CustomField>";
  };
  static const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* error;  // empty: read
  } cases[] = {
      {"a sound kit",
       {{"Asset_Atera__c.object-meta.xml", object},
        {"OS__c.field-meta.xml", field("<type>Text</type><length>9</length>")}},
       ""},
      {"no object file",
       {{"OS__c.field-meta.xml", field("<type>Text</type><length>9</length>")}},
       "no object file"},
      {"not XML",
       {{"Asset_Atera__c.object-meta.xml", object}, {"OS__c.field-meta.xml", "<CustomField"}},
       "OS__c.field-meta.xml: not XML"},
      {"a text without length",
       {{"Asset_Atera__c.object-meta.xml", object}, {"OS__c.field-meta.xml", field("<type>Text</type>")}},
       "OS__c.field-meta.xml: <length> is not a whole number"},
      {"a type the sandbox does not know",
       {{"Asset_Atera__c.object-meta.xml", object}, {"OS__c.field-meta.xml", field("<type>Picklist</type>")}},
       "OS__c.field-meta.xml: field type 'Picklist'"},
      {"a full name not the file's",
       {{"Asset_Atera__c.object-meta.xml", object},
        {"OS__c.field-meta.xml", field("<fullName>Os__c</fullName><type>DateTime</type>")}},
       "OS__c.field-meta.xml: <fullName> Os__c"},
      {"a lookup to nothing",
       {{"Asset_Atera__c.object-meta.xml", object},
        {"Account__c.field-meta.xml", field("<type>Lookup</type>")}},
       "Account__c.field-meta.xml: a lookup without <referenceTo>"},
      {"an auto-number name",
       {{"Asset_Atera__c.object-meta.xml",
         R"(<CustomObject><nameField><type>AutoNumber</type></nameField></CustomObject>)"}},
       "Asset_Atera__c.object-meta.xml: the name field is 'AutoNumber'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<KitFile> files;
    for (const auto& [name, text] : c.files) files.push_back({name, text});
    const auto read = readAssetObject(files);
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->fields.size(), 2u);
      EXPECT_EQ(read->fields.front().name, "Name");
    } else {
      ASSERT_FALSE(read);
      EXPECT_THAT(read.error(), ::testing::StartsWith(c.error));
    }
  }
}

}  // namespace
}  // namespace sandbox
