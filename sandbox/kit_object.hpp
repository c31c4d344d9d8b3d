// The Asset_Atera__c object as the Salesforce setup kit (dist/salesforce) declares it: the
// sandbox's describe answer and its checks of each write follow it, so that the kit, the
// sandbox and the program's upsert cannot drift apart. The kit's own files are compiled in;
// another copy of the kit can be read instead (--sf-kit).
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

// How a field's values are checked and stored.
enum class AssetFieldType { Text, Number, DateTime, Reference };

struct AssetField {
  std::string name;
  std::string metadataType;  // the kit's <type>: "Text", "LongTextArea", "Number", "DateTime", "Lookup", ...
  AssetFieldType type = AssetFieldType::Text;
  std::size_t length = 0;  // the most characters a text takes; 0 for the other types
  int precision = 0;       // a number's digits, and of them after the point
  int scale = 0;
  bool externalId = false;
  bool unique = false;
  bool caseSensitive = false;
  std::string referenceTo;  // a lookup's object
};

struct AssetObject {
  std::string name;  // "Asset_Atera__c"
  // The fields a write may set: the object's name field "Name" first (Text(80)), then the
  // kit's fields in file-name order, the external key among them when the kit has it.
  std::vector<AssetField> fields;
  // The field of that name, or null.
  const AssetField* find(std::string_view fieldName) const;
};

// One file of the kit's object: its name ("Memory__c.field-meta.xml") and its text.
struct KitFile {
  std::string_view name;
  std::string_view text;
};

// The object from its files: "<Object>.object-meta.xml" and "<Field>.field-meta.xml" ones.
// The error names the file and what is wrong with it.
std::expected<AssetObject, std::string> readAssetObject(std::span<const KitFile> files);

// The object of the kit in `kitDir` (the folder holding sfdx-project.json).
std::expected<AssetObject, std::string> readKitDirectory(const std::string& kitDir);

// The object of the kit compiled in, read once.
const AssetObject& builtInAssetObject();

}  // namespace sandbox
