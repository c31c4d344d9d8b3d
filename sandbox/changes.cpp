#include "sandbox/changes.hpp"

#include <nlohmann/json.hpp>

namespace sandbox {

std::string Changes::toJson(std::int64_t assetsNotSent) const {
  nlohmann::ordered_json out;
  out["atera.customers.created"] = customersCreated.load();
  out["atera.customers.updated"] = customersUpdated.load();
  out["atera.contacts.created"] = contactsCreated.load();
  out["atera.contacts.updated"] = contactsUpdated.load();
  out["atera.links.written"] = linksWritten.load();
  out["salesforce.assets.created"] = assetsCreated.load();
  out["salesforce.assets.updated"] = assetsUpdated.load();
  out["salesforce.assets.notSent"] = assetsNotSent;
  out["salesforce.assets.deleted"] = assetsDeleted.load();
  out["teams.reports.received"] = reportsReceived.load();
  return out.dump();
}

}  // namespace sandbox
