// The records the fake services start from: Atera customers, contacts, contact links and
// agents; Salesforce accounts, contacts and assets. Loaded from a JSON file, built from the
// demo set or generated; the JSON form is the one /_sandbox/state and --dump-data write.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/atera_records.hpp"

namespace sandbox {

// The Salesforce contact identifier stored in an Atera contact's "SalesforceID" field.
struct ContactLink {
  std::int64_t endUserId = 0;
  std::string salesforceId;
  std::string valueId;  // the custom value's own "Id"
};

// One agent, kept as its compact JSON text: agents are listed, and changed only by a mutation.
struct AgentText {
  std::int64_t customerId = 0;
  std::string deviceGuid;
  std::string json;
};

struct DataSet {
  std::vector<Json> ateraCustomers;  // canonical customer records
  std::vector<Json> ateraContacts;   // canonical contact records
  std::vector<ContactLink> ateraLinks;
  std::vector<AgentText> ateraAgents;
  std::vector<Json> salesforceAccounts;  // objects with "Id", "Name", Billing..., "Type"
  std::vector<Json> salesforceContacts;  // objects with "Id", ..., "AccountId"
  std::vector<Json> salesforceAssets;    // objects with "Id", "Device_Guid__c" and the asset fields
};

// Reads the JSON form; the error names the section, the position and what is wrong.
std::expected<DataSet, std::string> dataSetFromJson(std::string_view text);

// Adds one agent object to the set (its compact text, customer and device identifier).
void addAgent(DataSet& data, const Json& agent);

}  // namespace sandbox
