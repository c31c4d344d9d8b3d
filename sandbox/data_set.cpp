#include "sandbox/data_set.hpp"

#include <fmt/format.h>

#include <functional>
#include <unordered_set>

#include "common/ascii.hpp"

namespace sandbox {

namespace {

using Checker = std::function<std::expected<void, std::string>(const Json&)>;

const Json& sectionOf(const Json& root, const char* service, const char* name) {
  static const Json empty = Json::array();
  const auto s = root.find(service);
  if (s == root.end() || !s->is_object()) return empty;
  const auto list = s->find(name);
  return list == s->end() ? empty : *list;
}

std::expected<void, std::string> eachItem(const Json& list, std::string_view where, const Checker& check) {
  if (!list.is_array()) return std::unexpected(fmt::format("{} must be a JSON list", where));
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_object()) return std::unexpected(fmt::format("{}[{}] must be a JSON object", where, i));
    if (auto ok = check(list[i]); !ok)
      return std::unexpected(fmt::format("{}[{}]: {}", where, i, ok.error()));
  }
  return {};
}

std::expected<void, std::string> needText(const Json& item, const char* name) {
  const auto it = item.find(name);
  if (it == item.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::unexpected(fmt::format("\"{}\" must be non-empty text", name));
  }
  return {};
}

std::expected<void, std::string> loadAtera(const Json& root, DataSet& data) {
  std::unordered_set<std::int64_t> customerIds;
  auto ok = eachItem(sectionOf(root, "atera", "customers"), "atera.customers", [&](const Json& item) {
    auto record = canonicalRecord(customerMembers(), item);
    if (!record) return std::expected<void, std::string>(std::unexpected(record.error()));
    const std::int64_t id = integerMember(*record, "CustomerID");
    if (id <= 0 || !customerIds.insert(id).second) {
      return std::expected<void, std::string>(
          std::unexpected("\"CustomerID\" must be a unique integer above 0"));
    }
    data.ateraCustomers.push_back(std::move(*record));
    return std::expected<void, std::string>();
  });
  if (!ok) return ok;

  std::unordered_set<std::int64_t> contactIds;
  ok = eachItem(sectionOf(root, "atera", "contacts"), "atera.contacts", [&](const Json& item) {
    auto record = canonicalRecord(contactMembers(), item);
    if (!record) return std::expected<void, std::string>(std::unexpected(record.error()));
    const std::int64_t id = integerMember(*record, "EndUserID");
    if (id <= 0 || !contactIds.insert(id).second) {
      return std::expected<void, std::string>(
          std::unexpected("\"EndUserID\" must be a unique integer above 0"));
    }
    data.ateraContacts.push_back(std::move(*record));
    return std::expected<void, std::string>();
  });
  if (!ok) return ok;

  ok = eachItem(sectionOf(root, "atera", "links"), "atera.links", [&](const Json& item) {
    const std::int64_t id = integerMember(item, "EndUserID");
    if (!contactIds.contains(id)) {
      return std::expected<void, std::string>(
          std::unexpected("\"EndUserID\" must name a contact of atera.contacts"));
    }
    if (auto text = needText(item, "SalesforceID"); !text) return text;
    data.ateraLinks.push_back({id, textMember(item, "SalesforceID"), textMember(item, "Id")});
    return std::expected<void, std::string>();
  });
  if (!ok) return ok;

  return eachItem(sectionOf(root, "atera", "agents"), "atera.agents", [&](const Json& item) {
    if (integerMember(item, "CustomerID") <= 0) {
      return std::expected<void, std::string>(std::unexpected("\"CustomerID\" must be an integer above 0"));
    }
    addAgent(data, item);
    return std::expected<void, std::string>();
  });
}

std::expected<void, std::string> loadSalesforce(const Json& root, DataSet& data) {
  std::unordered_set<std::string> ids;
  auto uniqueId = [&ids](const Json& item) -> std::expected<void, std::string> {
    if (auto text = needText(item, "Id"); !text) return text;
    if (!ids.insert(item["Id"].get<std::string>()).second) return std::unexpected("\"Id\" is not unique");
    return {};
  };
  auto ok = eachItem(sectionOf(root, "salesforce", "accounts"), "salesforce.accounts", [&](const Json& item) {
    if (auto unique = uniqueId(item); !unique) return unique;
    data.salesforceAccounts.push_back(item);
    return std::expected<void, std::string>();
  });
  if (!ok) return ok;
  ok = eachItem(sectionOf(root, "salesforce", "contacts"), "salesforce.contacts", [&](const Json& item) {
    if (auto unique = uniqueId(item); !unique) return unique;
    if (auto account = needText(item, "AccountId"); !account) return account;
    data.salesforceContacts.push_back(item);
    return std::expected<void, std::string>();
  });
  if (!ok) return ok;
  std::unordered_set<std::string> guids;
  return eachItem(sectionOf(root, "salesforce", "assets"), "salesforce.assets", [&](const Json& item) {
    if (auto unique = uniqueId(item); !unique) return unique;
    if (auto guid = needText(item, "Device_Guid__c"); !guid) return guid;
    // As Salesforce matches an external id: without regard to letter case.
    if (!guids.insert(common::asciiLowered(item["Device_Guid__c"].get<std::string>())).second) {
      return std::expected<void, std::string>(std::unexpected("\"Device_Guid__c\" is not unique"));
    }
    data.salesforceAssets.push_back(item);
    return std::expected<void, std::string>();
  });
}

}  // namespace

void addAgent(DataSet& data, const Json& agent) {
  data.ateraAgents.push_back(
      {integerMember(agent, "CustomerID"), textMember(agent, "DeviceGuid"), agent.dump()});
}

std::expected<DataSet, std::string> dataSetFromJson(std::string_view text) {
  const Json root = Json::parse(text, nullptr, false);
  if (root.is_discarded()) return std::unexpected("the data set is not well-formed JSON");
  if (!root.is_object())
    return std::unexpected("the data set must be a JSON object with \"atera\" and \"salesforce\"");
  DataSet data;
  if (auto ok = loadAtera(root, data); !ok) return std::unexpected(ok.error());
  if (auto ok = loadSalesforce(root, data); !ok) return std::unexpected(ok.error());
  return data;
}

}  // namespace sandbox
