// The "Asset_Atera__c" record as a sync writes it: its external key and the fields it sets,
// with the kind of value each holds in Salesforce, which decides how a value read back
// compares with one about to be written.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace salesforce {

inline constexpr std::string_view kAssetObject = "Asset_Atera__c";
inline constexpr std::string_view kAssetKey = "Device_Guid__c";

enum class AssetFieldType { Text, Number, DateTime };

struct AssetField {
  std::string_view name;
  AssetFieldType type;
};

inline constexpr std::array<AssetField, 13> kAssetFields{{
    {"Name", AssetFieldType::Text},
    {"Machine_Name__c", AssetFieldType::Text},
    {"App_View_Url__c", AssetFieldType::Text},
    {"Current_Logged_Users__c", AssetFieldType::Text},
    {"Derniere_connexion_agent__c", AssetFieldType::DateTime},
    {"Memory__c", AssetFieldType::Number},
    {"OS__c", AssetFieldType::Text},
    {"OS_Type__c", AssetFieldType::Text},
    {"Processor__c", AssetFieldType::Text},
    {"Vendor__c", AssetFieldType::Text},
    {"Vendor_Brand_Model__c", AssetFieldType::Text},
    {"Vendor_Serial_Number__c", AssetFieldType::Text},
    {"Account__c", AssetFieldType::Text},
}};

// "SELECT Id, Device_Guid__c, Name, ... FROM Asset_Atera__c": every asset with the fields above.
inline std::string heldAssetsQuery() {
  std::string soql = "SELECT Id, ";
  soql += kAssetKey;
  for (const AssetField& field : kAssetFields) {
    soql += ", ";
    soql += field.name;
  }
  soql += " FROM ";
  soql += kAssetObject;
  return soql;
}

}  // namespace salesforce
