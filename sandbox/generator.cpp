#include "sandbox/generator.hpp"

#include <fmt/format.h>

#include <charconv>
#include <span>

#include "sandbox/device_factory.hpp"
#include "sandbox/french_words.hpp"

namespace sandbox {

namespace {

using std::chrono::hours;

std::string salesforceId(std::string_view prefix, std::int64_t n) {
  return fmt::format("{}SANDBOX{:08}", prefix, n);
}

std::expected<std::int64_t, std::string> parseCount(std::string_view key, std::string_view value) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < 0 || n > 99'999'999) {
    return std::unexpected(
        fmt::format("--generate: '{}' needs a whole number from 0 to 99999999, not '{}'", key, value));
  }
  return n;
}

struct Generated {
  const DataSetShape& shape;
  Clock::time_point now;
  Seeded random;
  DataSet data;
  std::int64_t nextEndUserId = 100001;
  std::int64_t nextAgentId = 1000001;
  std::int64_t nextContactNumber = 1;
  std::int64_t staleMade = 0;
};

Json makeAccount(Generated& g, std::int64_t index, bool client) {
  const Town& town = g.random.pick(frenchTowns());
  const std::string_view trade = g.random.pick(frenchTrades());
  const std::string_view family = g.random.pick(frenchLastNames());
  Json account;
  account["Id"] = salesforceId("001", index);
  account["Name"] = fmt::format("{} {} ({} {})", trade, family, town.name, index);
  account["BillingStreet"] = fmt::format("{} {}", 1 + g.random.below(180), g.random.pick(frenchStreets()));
  account["BillingCity"] = town.name;
  account["BillingState"] = index % 7 == 0 ? Json(town.region) : Json(nullptr);
  account["BillingCountry"] = "France";
  account["BillingPostalCode"] = town.postalCode;
  account["Phone"] =
      fmt::format("+33 {} {:02} {:02} {:02} {:02}", town.phonePrefix.substr(1), g.random.below(100),
                  g.random.below(100), g.random.below(100), g.random.below(100));
  account["Website"] =
      index % 4 == 0 ? Json(nullptr) : Json(fmt::format("https://www.{}-{}.fr", plainAscii(family), index));
  account["Type"] = client ? "Client" : "Prospect";
  return account;
}

Json makeCustomer(Generated& g, const Json& account, std::int64_t customerId) {
  Json customer;
  customer["CustomerID"] = customerId;
  customer["CustomerName"] = account["Name"];
  customer["CreatedOn"] = rfc3339(g.now - hours(24 * (400 + static_cast<int>(g.random.below(900)))), 0, 3);
  customer["BusinessNumber"] = account["Id"];
  customer["Address"] = account["BillingStreet"];
  customer["City"] = account["BillingCity"];
  customer["Country"] = "France";
  customer["Notes"] = "Contrat de maintenance standard.";
  customer["ZipCodeStr"] = account["BillingPostalCode"];
  return *canonicalRecord(customerMembers(), customer);
}

void addContacts(Generated& g, const Json& account, std::int64_t customerId, std::int64_t linkedCount) {
  const std::string accountId = account["Id"].get<std::string>();
  const std::string domain = fmt::format("client{}.example.fr", accountId.substr(10));
  for (std::int64_t k = 0; k < g.shape.contacts; ++k) {
    const std::string_view first = g.random.pick(frenchFirstNames());
    const std::string_view last = g.random.pick(frenchLastNames());
    const std::string_view title = g.random.pick(frenchJobTitles());
    const std::string id = salesforceId("003", g.nextContactNumber++);
    const std::string email = fmt::format("{}.{}.{}@{}", plainAscii(first), plainAscii(last), k + 1, domain);
    const std::string phone = fmt::format("+33 6 {:02} {:02} {:02} {:02}", g.random.below(100),
                                          g.random.below(100), g.random.below(100), g.random.below(100));
    Json contact;
    contact["Id"] = id;
    contact["FirstName"] = first;
    contact["LastName"] = last;
    contact["Title"] = title;
    contact["Email"] = email;
    contact["Phone"] = k % 3 == 0 ? Json(nullptr) : Json(account["Phone"]);
    contact["MobilePhone"] = phone;
    contact["AccountId"] = accountId;
    g.data.salesforceContacts.push_back(std::move(contact));
    if (k >= linkedCount) continue;
    const std::int64_t endUserId = g.nextEndUserId++;
    Json atera;
    atera["EndUserID"] = endUserId;
    atera["CustomerID"] = customerId;
    atera["CustomerName"] = account["Name"];
    atera["Firstname"] = first;
    atera["Lastname"] = last;
    atera["JobTitle"] = title;
    atera["Email"] = email;
    atera["MobilePhone"] = phone;
    atera["IsContactPerson"] = k == 0;
    atera["CreatedOn"] = rfc3339(g.now - hours(24 * 300), 0, 0);
    g.data.ateraContacts.push_back(*canonicalRecord(contactMembers(), atera));
    g.data.ateraLinks.push_back({endUserId, id, std::to_string(endUserId + 900000)});
  }
}

// Spreads `percent` of `count` items evenly: item i is picked when the running share steps up.
bool pickedEvenly(std::int64_t i, std::int64_t percent) {
  return (i + 1) * percent / 100 > i * percent / 100;
}

void addDevices(Generated& g, const Json& customer) {
  static constexpr int kOffsets[] = {0, 60, 120, -300};
  const std::int64_t customerId = customer["CustomerID"].get<std::int64_t>();
  const std::string code = fmt::format("C{}", customerId);
  for (std::int64_t d = 0; d < g.shape.devices; ++d) {
    DeviceProfile profile;
    profile.agentId = g.nextAgentId++;
    profile.customerId = customerId;
    profile.customerName = customer["CustomerName"].get<std::string>();
    profile.machineName = fmt::format("{}-PC-{:03}", code, d + 1);
    profile.windowsDomain = code;
    profile.loginUser = fmt::format("poste{}", d + 1);
    profile.offsetMinutes = kOffsets[d % 4];
    profile.fractionDigits = static_cast<int>(d % 3) * 3;
    profile.server = d == 0;
    if (pickedEvenly(d, g.shape.stale)) {
      // A stale device: one in ten of them never reported at all.
      if (g.staleMade++ % 10 != 9)
        profile.modified =
            g.now - hours(std::int64_t{24} * (32 + static_cast<std::int64_t>(g.random.below(700))));
    } else {
      profile.modified = g.now - hours(static_cast<int>(g.random.below(std::uint64_t{24} * 20)));
    }
    addAgent(g.data, makeAgent(profile, g.random, g.now));
  }
}

}  // namespace

std::expected<DataSetShape, std::string> parseDataSetShape(std::string_view text) {
  DataSetShape shape;
  bool linkedGiven = false;
  bool linkedContactsGiven = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view item = text.substr(at, comma - at);
    at = comma + 1;
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos)
      return std::unexpected(fmt::format("--generate: '{}' is not key=value", item));
    const std::string_view key = item.substr(0, eq);
    auto value = parseCount(key, item.substr(eq + 1));
    if (!value) return std::unexpected(value.error());
    if (key == "accounts")
      shape.accounts = *value;
    else if (key == "linked")
      shape.linked = *value, linkedGiven = true;
    else if (key == "contacts")
      shape.contacts = *value;
    else if (key == "linkedContacts")
      shape.linkedContacts = *value, linkedContactsGiven = true;
    else if (key == "devices")
      shape.devices = *value;
    else if (key == "stale")
      shape.stale = *value;
    else if (key == "prospects")
      shape.prospects = *value;
    else if (key == "seed")
      shape.seed = static_cast<std::uint64_t>(*value);
    else
      return std::unexpected(fmt::format("--generate: unknown size '{}'", key));
  }
  if (!linkedGiven) shape.linked = shape.accounts / 2;
  if (!linkedContactsGiven) shape.linkedContacts = shape.contacts / 2;
  if (shape.linked > shape.accounts) return std::unexpected("--generate: 'linked' cannot exceed 'accounts'");
  if (shape.linkedContacts > shape.contacts) {
    return std::unexpected("--generate: 'linkedContacts' cannot exceed 'contacts'");
  }
  if (shape.stale > 100) return std::unexpected("--generate: 'stale' is a percentage, at most 100");
  return shape;
}

DataSet generateDataSet(const DataSetShape& shape, Clock::time_point now) {
  Generated g{shape, now, Seeded(shape.seed), {}};
  for (std::int64_t i = 1; i <= shape.accounts + shape.prospects; ++i) {
    const bool client = i <= shape.accounts;
    Json account = makeAccount(g, i, client);
    const bool linked = i <= shape.linked;
    const std::int64_t customerId = linked ? 1000 + i : 0;
    if (linked) {
      Json customer = makeCustomer(g, account, customerId);
      addDevices(g, customer);
      g.data.ateraCustomers.push_back(std::move(customer));
    }
    if (client) addContacts(g, account, customerId, linked ? shape.linkedContacts : 0);
    g.data.salesforceAccounts.push_back(std::move(account));
  }
  return std::move(g.data);
}

}  // namespace sandbox
