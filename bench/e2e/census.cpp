// The request pattern of a run, from the data set:
//   Atera listings: one GET per page of 50 (at least one); one link read per Atera contact;
//   one Salesforce login; one account query, then per client account one contact query
//   (follow-up pages past 2000 records); per client account one customer write, an update
//   when an Atera customer's business number is the account id, else a create; per contact of
//   a client account one contact write (an update when an Atera contact's link holds the
//   contact id) and one link write; per linked Atera customer (business number of 18
//   characters) its agent pages and one upsert per agent modified within 31 days; one
//   Teams post.
#include "census.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/timestamp.hpp"

namespace bench {
namespace {

constexpr std::int64_t kAteraPage = 50;          // Atera's items per page
constexpr std::int64_t kSalesforcePage = 2000;   // the sandbox's default query page
constexpr std::size_t kSalesforceIdLength = 18;  // a business number that links to an account

std::int64_t pages(std::int64_t items, std::int64_t perPage) {
  return std::max<std::int64_t>(1, (items + perPage - 1) / perPage);
}

// The flat members of one list element of the state: "atera.customers", "salesforce.accounts", ...
struct Element {
  std::string list;
  std::map<std::string, std::string, std::less<>> members;  // text as is, numbers in decimal
  std::string text(std::string_view name) const {
    const auto found = members.find(name);
    return found == members.end() ? std::string() : found->second;
  }
};

// Walks the state's events and hands each element of a section's list (depth 4: state,
// section, list, element) to `onElement`, with its scalar members only.
template <class OnElement>
class StateReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit StateReader(OnElement onElement) : onElement_(std::move(onElement)) {}

  bool null() override { return scalar("null"); }
  bool boolean(bool value) override { return scalar(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return scalar(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(std::to_string(value)); }
  bool number_float(number_float_t, const string_t& text) override { return scalar(text); }
  bool string(string_t& value) override { return scalar(std::move(value)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    ++depth_;
    if (depth_ == 4) element_ = Element{keys_[1] + "." + keys_[2], {}};
    return true;
  }
  bool key(string_t& name) override {
    if (keys_.size() <= static_cast<std::size_t>(depth_)) keys_.resize(depth_ + 1);
    keys_[depth_] = name;
    return true;
  }
  bool end_object() override {
    if (depth_ == 4) onElement_(element_);
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    throw std::runtime_error("the sandbox state is not JSON at byte " + std::to_string(position) + ": " +
                             e.what());
  }

 private:
  bool scalar(std::string value) {
    if (depth_ == 4) element_.members[keys_[4]] = std::move(value);
    return true;
  }

  OnElement onElement_;
  int depth_ = 0;
  std::vector<std::string> keys_{5};
  Element element_;
};

}  // namespace

std::int64_t& countOf(RequestCounts& counts, std::string_view kind) {
  const auto known = sandbox::kindFromName(kind);
  if (!known) throw std::logic_error("unknown request kind");
  return counts[static_cast<std::size_t>(*known)];
}

std::int64_t countOf(const RequestCounts& counts, std::string_view kind) {
  return countOf(const_cast<RequestCounts&>(counts), kind);
}

std::int64_t total(const RequestCounts& counts) {
  std::int64_t sum = 0;
  for (std::int64_t n : counts) sum += n;
  return sum;
}

Census takeCensus(std::string_view stateJson) {
  // What the run reads at its start, as the program keys it.
  std::int64_t customers = 0, contacts = 0;
  std::unordered_map<std::string, std::int64_t> linkedCustomers;  // business number -> customer id
  std::unordered_set<std::string> linkedContacts;                 // Salesforce ids held by links
  std::vector<std::string> clientAccounts;
  std::unordered_map<std::string, std::vector<std::string>> contactsOfAccount;
  struct Devices {
    std::int64_t fresh = 0, stale = 0;
    std::int64_t batchesWithFresh = 0;  // batches of five consecutive listed agents
    bool batchHasFresh = false;         // the batch the last agent went into
  };
  std::unordered_map<std::int64_t, Devices> devicesOfCustomer;
  const common::Timestamp cutoff = common::Timestamp::now().plus(-std::chrono::hours(744));

  auto onElement = [&](const Element& e) {
    if (e.list == "atera.customers") {
      ++customers;
      const std::string number = e.text("BusinessNumber");
      if (number.size() == kSalesforceIdLength) linkedCustomers[number] = std::stoll(e.text("CustomerID"));
    } else if (e.list == "atera.contacts") {
      ++contacts;
    } else if (e.list == "atera.links") {
      if (!e.text("SalesforceID").empty()) linkedContacts.insert(e.text("SalesforceID"));
    } else if (e.list == "atera.agents") {
      Devices& devices = devicesOfCustomer[std::stoll(e.text("CustomerID"))];
      const auto modified = common::Timestamp::parseRFC3339(e.text("Modified"));
      const bool fresh = modified && !modified->isZero() && !modified->before(cutoff);
      // The state lists each customer's agents in the order Atera serves them.
      if ((devices.fresh + devices.stale) % 5 == 0) devices.batchHasFresh = false;  // a new batch
      if (fresh && !devices.batchHasFresh) {
        ++devices.batchesWithFresh;
        devices.batchHasFresh = true;
      }
      ++(fresh ? devices.fresh : devices.stale);
    } else if (e.list == "salesforce.accounts") {
      if (e.text("Type") == "Client") clientAccounts.push_back(e.text("Id"));
    } else if (e.list == "salesforce.contacts") {
      contactsOfAccount[e.text("AccountId")].push_back(e.text("Id"));
    }
  };
  StateReader reader(onElement);
  if (!nlohmann::json::sax_parse(stateJson, &reader))
    throw std::runtime_error("the sandbox state did not parse");

  Census c;
  RequestCounts& r = c.requests;
  countOf(r, "atera.customers.list") = pages(customers, kAteraPage);
  countOf(r, "atera.contacts.list") = pages(contacts, kAteraPage);
  countOf(r, "atera.link.read") = contacts;
  countOf(r, "sf.login") = 1;
  countOf(r, "sf.query") = 1 + static_cast<std::int64_t>(clientAccounts.size());
  countOf(r, "sf.query.next") = pages(static_cast<std::int64_t>(clientAccounts.size()), kSalesforcePage) - 1;
  countOf(r, "teams.post") = 1;
  for (const std::string& account : clientAccounts) {
    ++countOf(r, linkedCustomers.contains(account) ? "atera.customers.update" : "atera.customers.create");
    const auto& ids = contactsOfAccount[account];
    countOf(r, "sf.query.next") += pages(static_cast<std::int64_t>(ids.size()), kSalesforcePage) - 1;
    for (const std::string& id : ids) {
      ++countOf(r, linkedContacts.contains(id) ? "atera.contacts.update" : "atera.contacts.create");
      ++countOf(r, "atera.link.write");
    }
    c.counters.contactsTotal += static_cast<std::int64_t>(ids.size());
  }
  for (const auto& [number, customerID] : linkedCustomers) {
    const Devices devices = devicesOfCustomer[customerID];
    countOf(r, "atera.agents.list") += pages(devices.fresh + devices.stale, kAteraPage);
    countOf(r, "sf.upsert") += devices.fresh;
    c.assetBatches += devices.batchesWithFresh;
    c.freshAgents += devices.fresh;
    c.staleAgents += devices.stale;
  }
  c.counters.customersTotal = c.counters.customersSuccess = static_cast<std::int64_t>(clientAccounts.size());
  c.counters.contactsSuccess = c.counters.contactsTotal;
  c.counters.assetsTotal = c.counters.assetsSuccess = c.freshAgents + c.staleAgents;
  return c;
}

}  // namespace bench
