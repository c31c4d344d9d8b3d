// The "Asset_Atera__c" record as a sync writes it, declared once: its external key (the
// device's GUID) and the fields it sets, each with the kind of value it holds in Salesforce
// (which decides how a value read back compares with one about to be written) and the
// agent's value it is set to. The upsert's record, the held assets' query and the comparison
// all walk this table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "atera/agent.hpp"
#include "quartzline/value.hpp"

namespace salesforce {

inline constexpr std::string_view kAssetObject = "Asset_Atera__c";
inline constexpr std::string_view kAssetKey = "Device_Guid__c";

enum class AssetFieldType { Text, Number, DateTime };

// One field a sync sets: its name, its kind, and its value for an agent of an account.
struct AssetField {
  std::string_view name;
  AssetFieldType type;
  quartzline::Value (*value)(const atera::Agent& agent, const std::string& accountID);
};

namespace asset_value {

template <std::string atera::Agent::*member>
quartzline::Value text(const atera::Agent& agent, const std::string&) {
  return agent.*member;
}
inline quartzline::Value lastSeen(const atera::Agent& agent, const std::string&) {
  return agent.Modified.formatRFC3339Seconds();
}
inline quartzline::Value memory(const atera::Agent& agent, const std::string&) {
  return std::int64_t{agent.Memory};
}
inline quartzline::Value account(const atera::Agent&, const std::string& accountID) { return accountID; }

}  // namespace asset_value

inline constexpr std::array<AssetField, 13> kAssetFields{{
    {"Name", AssetFieldType::Text, &asset_value::text<&atera::Agent::AgentName>},
    {"Machine_Name__c", AssetFieldType::Text, &asset_value::text<&atera::Agent::MachineName>},
    {"App_View_Url__c", AssetFieldType::Text, &asset_value::text<&atera::Agent::AppViewURL>},
    {"Current_Logged_Users__c", AssetFieldType::Text, &asset_value::text<&atera::Agent::CurrentLoggedUsers>},
    {"Derniere_connexion_agent__c", AssetFieldType::DateTime, &asset_value::lastSeen},
    {"Memory__c", AssetFieldType::Number, &asset_value::memory},
    {"OS__c", AssetFieldType::Text, &asset_value::text<&atera::Agent::Os>},
    {"OS_Type__c", AssetFieldType::Text, &asset_value::text<&atera::Agent::OSType>},
    {"Processor__c", AssetFieldType::Text, &asset_value::text<&atera::Agent::Processor>},
    {"Vendor__c", AssetFieldType::Text, &asset_value::text<&atera::Agent::Vendor>},
    {"Vendor_Brand_Model__c", AssetFieldType::Text, &asset_value::text<&atera::Agent::VendorBrandModel>},
    {"Vendor_Serial_Number__c", AssetFieldType::Text, &asset_value::text<&atera::Agent::VendorSerialNumber>},
    {"Account__c", AssetFieldType::Text, &asset_value::account},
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

// "SELECT Id, Device_Guid__c, Name FROM Asset_Atera__c": what telling whether an asset is left
// behind needs, for a run that does not read the assets whole.
inline std::string leftoverAssetsQuery() {
  std::string soql = "SELECT Id, ";
  soql += kAssetKey;
  soql += ", Name FROM ";
  soql += kAssetObject;
  return soql;
}

}  // namespace salesforce
