/*
 * Answers Atera's customer, contact, custom value and agent requests from memory. A write checks
 * its body before taking a lock, then looks up, changes and stores the record under the lock, and
 * last counts the change and answers with the id. mutex_ guards customers, contacts, links and the
 * id counters, and agentsMutex_ guards the agents' JSON; writeState takes both, mutex_ first.
 * Stored records keep their position, which is why the id indexes can hold plain vector positions.
 */
#include "sandbox/atera_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <span>

#include "sandbox/service_answers.hpp"
#include "sandbox/time_text.hpp"

namespace sandbox {

namespace {

constexpr std::int64_t kMaxItemsInPage = 50;  // Atera caps its pages at 50 items

struct PageRequest {
  std::int64_t page = 1;
  std::int64_t perPage = kMaxItemsInPage;
};

// The whole text must be a number: "12x", an empty value and one too large for 64 bits all give
// the fallback. A negative number is returned as it is, and pageRequest brings it into range.
std::int64_t numberParam(const httplib::Request& req, const char* name, std::int64_t fallback) {
  if (!req.has_param(name)) return fallback;
  const std::string text = req.get_param_value(name);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() ? n : fallback;
}

// Out-of-range values are pulled in rather than refused: page=-3 becomes 1, itemsInPage=500
// becomes 50 and itemsInPage=0 becomes 1. The lower bound of 1 also keeps envelope from dividing
// by zero.
PageRequest pageRequest(const httplib::Request& req) {
  PageRequest page;
  page.page = std::max<std::int64_t>(1, numberParam(req, "page", 1));
  page.perPage =
      std::clamp<std::int64_t>(numberParam(req, "itemsInPage", kMaxItemsInPage), 1, kMaxItemsInPage);
  return page;
}

// The paged-list envelope around the items [first, first + count) that `item(i)` writes.
template <typename ItemWriter>
std::string envelope(const PageRequest& page, std::size_t total, const std::string& linkBase,
                     ItemWriter item) {
  const auto totalItems = static_cast<std::int64_t>(total);
  // Rounds up: 101 items at 50 a page give (101 + 49) / 50 = 3 pages, and an empty list gives 0.
  const std::int64_t totalPages = (totalItems + page.perPage - 1) / page.perPage;
  // Capped at the total, so a page past the end is an empty list, not an error. With 101 items,
  // page 3 runs from 100 to 101 and page 4 from 101 to 101.
  const std::int64_t first = std::min(totalItems, (page.page - 1) * page.perPage);
  const std::int64_t last = std::min(totalItems, first + page.perPage);
  std::string out = "{\"items\":[";
  for (std::int64_t i = first; i < last; ++i) {
    if (i > first) out += ',';
    item(static_cast<std::size_t>(i), out);
  }
  // Repeats the page size in use, so following the links keeps the same cut; a base that already
  // has a query is extended with "&".
  const auto link = [&](std::int64_t p) {
    return fmt::format("{}{}page={}&itemsInPage={}", linkBase,
                       linkBase.find('?') == std::string::npos ? "?" : "&", p, page.perPage);
  };
  // The previous link is still given one page past the end, where it leads back to the last page.
  // Of 3 pages, page 4 links to 3 and page 5 has no link; page 3 has no next link.
  out += fmt::format(
      R"(],"totalItemCount":{},"page":{},"itemsInPage":{},"totalPages":{},"prevLink":"{}","nextLink":"{}"}})",
      totalItems, page.page, page.perPage, totalPages,
      page.page > 1 && page.page <= totalPages + 1 ? link(page.page - 1) : "",
      page.page < totalPages ? link(page.page + 1) : "");
  return out;
}

std::string nowText() { return rfc3339(Clock::now(), 0, 3); }

// Anything but text counts as no time given. The prefix test also catches the zero time written
// with another fraction or zone.
bool isZeroTime(const Json& value) {
  return !value.is_string() || value.get_ref<const std::string&>() == kZeroTime ||
         value.get_ref<const std::string&>().starts_with("0001-01-01T00:00:00");
}

std::string actionId(std::int64_t id) {
  Json out;
  out["ActionID"] = std::to_string(id);
  return out.dump();
}

// A body that is not JSON is refused like a body of the wrong shape.
std::optional<Json> parsedBody(const httplib::Request& req, httplib::Response& res) {
  // The last argument turns exceptions off, so bad text comes back as a discarded value. An empty
  // body isn't JSON either and is refused here.
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded()) {
    answerAteraValidation(res, {{"$", "The request body is not valid JSON."}});
    return std::nullopt;
  }
  return body;
}

// The body's members that `schema` lists, or nothing once the refusal is answered.
std::optional<Json> validValues(std::span<const SchemaMember> schema, const httplib::Request& req,
                                httplib::Response& res) {
  // An empty result means that `res` already holds the refusal, so a caller must return without
  // writing another answer.
  const auto body = parsedBody(req, res);
  if (!body) return std::nullopt;
  if (const BodyProblems problems = checkBody(schema, *body); !problems.empty()) {
    answerAteraValidation(res, problems);
    return std::nullopt;
  }
  return schemaValues(schema, *body);
}

}  // namespace

// Takes the lists out of `data` by moving them, so the caller can't read them there afterwards. No
// lock is taken, so no request may be served before this has finished.
AteraService::AteraService(DataSet& data, std::string apiKey, AteraAuth auth, Changes& changes)
    : apiKey_(std::move(apiKey)), auth_(auth), changes_(changes) {
  customers_ = std::move(data.ateraCustomers);
  for (std::size_t i = 0; i < customers_.size(); ++i) {
    const std::int64_t id = integerMember(customers_[i], "CustomerID");
    customerIndex_[id] = i;
    // Ends one past the highest loaded id, so a created customer never takes the number of a
    // loaded one.
    nextCustomerId_ = std::max(nextCustomerId_, id + 1);
  }
  contacts_ = std::move(data.ateraContacts);
  for (std::size_t i = 0; i < contacts_.size(); ++i) {
    const std::int64_t id = integerMember(contacts_[i], "EndUserID");
    contactIndex_[id] = i;
    nextContactId_ = std::max(nextContactId_, id + 1);
  }
  for (ContactLink& link : data.ateraLinks) {
    // A later link for the same contact replaces the earlier one.
    links_[link.endUserId] = {std::move(link.salesforceId), std::move(link.valueId)};
  }
  // Two passes are needed: the highest numeric value id must be known before any is handed out.
  // With the ids "7" and "" the second link gets at least "8"; numbering in one pass could repeat
  // an id found later. Ids that aren't whole numbers are kept and don't count.
  for (const auto& [id, link] : links_) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(link.valueId.data(), link.valueId.data() + link.valueId.size(), n);
    if (ec == std::errc() && end == link.valueId.data() + link.valueId.size())
      nextValueId_ = std::max(nextValueId_, n + 1);
  }
  for (auto& [id, link] : links_) {
    if (link.valueId.empty()) link.valueId = std::to_string(nextValueId_++);
  }
  // Taken after loading and left alone afterwards: ids from here on belong to records created by
  // requests, which is how writeComparable tells them apart.
  firstNewCustomerId_ = nextCustomerId_;
  firstNewContactId_ = nextContactId_;
  agents_ = std::move(data.ateraAgents);
  // Holds positions in agents_, in load order, so listAgents can page through one customer's
  // agents without a search.
  for (std::size_t i = 0; i < agents_.size(); ++i) agentsByCustomer_[agents_[i].customerId].push_back(i);
}

// The header must match in full, "Bearer " with its capital and one space included. In Either mode
// one right header is enough, even beside a wrong one.
bool AteraService::authorised(const httplib::Request& req) const {
  const bool byBearer =
      req.has_header("Authorization") && req.get_header_value("Authorization") == "Bearer " + apiKey_;
  const bool byKey = req.has_header("X-API-KEY") && req.get_header_value("X-API-KEY") == apiKey_;
  switch (auth_) {
    case AteraAuth::Bearer:
      return byBearer;
    case AteraAuth::APIKey:
      return byKey;
    case AteraAuth::Either:
      return byBearer || byKey;
  }
  return false;
}

// The caller must hold mutex_ and may use the pointer only while it does: a customer added later
// can move the vector's contents.
Json* AteraService::findCustomer(std::int64_t id) {
  const auto it = customerIndex_.find(id);
  return it == customerIndex_.end() ? nullptr : &customers_[it->second];
}

Json* AteraService::findContact(std::int64_t id) {
  const auto it = contactIndex_.find(id);
  return it == contactIndex_.end() ? nullptr : &contacts_[it->second];
}

void AteraService::listCustomers(const httplib::Request& req, httplib::Response& res) const {
  std::shared_lock lock(mutex_);
  // baseUrl_ is joined straight to the path, here and in the other lists, so it has to end with a
  // slash. The shared lock is held until the page is written, so its items and its total agree.
  answerJson(res, 200,
             envelope(pageRequest(req), customers_.size(), baseUrl_ + "customers",
                      [&](std::size_t i, std::string& out) { out += customers_[i].dump(); }),
             kAteraJson);
}

void AteraService::createCustomer(const httplib::Request& req, httplib::Response& res) {
  const auto values = validValues(createCustomerSchema(), req, res);
  if (!values) return;
  auto record = canonicalRecord(customerMembers(), *values);
  if (!record) return answerAteraValidation(res, {{"$", record.error()}});
  // The schema leaves the name optional, so an absent name, filled in as "", is caught only here.
  if (textMember(*record, "CustomerName").empty()) {
    return answerAteraValidation(res, {{"CustomerName", "The CustomerName field is required."}});
  }
  const std::string now = nowText();
  // canonicalRecord gives an absent CreatedOn the zero time, so a body without one gets the
  // present time while a real date is kept.
  if (isZeroTime((*record)["CreatedOn"])) (*record)["CreatedOn"] = now;
  (*record)["LastModified"] = now;
  std::int64_t id = 0;
  {
    std::unique_lock lock(mutex_);
    // The number is taken under the same lock as the insert, so two requests at once can't get the
    // same id.
    id = nextCustomerId_++;
    (*record)["CustomerID"] = id;
    // The size before push_back is the position the new record is about to take, so these two
    // steps must stay in this order.
    customerIndex_[id] = customers_.size();
    customers_.push_back(std::move(*record));
  }
  Changes::add(changes_.customersCreated);
  answerJson(res, 201, actionId(id), kAteraJson);
}

void AteraService::updateCustomer(std::int64_t id, const httplib::Request& req, httplib::Response& res) {
  const auto values = validValues(updateCustomerSchema(), req, res);
  if (!values) return;
  {
    std::unique_lock lock(mutex_);
    Json* customer = findCustomer(id);
    if (customer == nullptr)
      return answerAteraProblem(res, 404, "Not Found", fmt::format("Customer {} was not found.", id));
    // The changes go to a copy, so the refusals below leave the stored customer as it was.
    Json updated = *customer;
    if (auto ok = mergeRecord(customerMembers(), updated, *values); !ok) {
      return answerAteraValidation(res, {{"$", ok.error()}});
    }
    // An absent or null name keeps the old one, so this refuses a body that sets the name to "".
    if (textMember(updated, "CustomerName").empty()) {
      return answerAteraValidation(res, {{"CustomerName", "The CustomerName field is required."}});
    }
    updated["LastModified"] = nowText();
    // Has to be compared before the move below, which overwrites the old name and empties
    // `updated`.
    const bool renamed = updated["CustomerName"] != (*customer)["CustomerName"];
    *customer = std::move(updated);
    // A contact shows its customer's name as it is now, as in Atera.
    if (renamed) {
      // Done under the lock of the rename, so no reader sees a contact with the old name. The
      // contacts' LastModified stays as it was.
      for (Json& contact : contacts_) {
        if (integerMember(contact, "CustomerID") == id) contact["CustomerName"] = (*customer)["CustomerName"];
      }
    }
  }
  Changes::add(changes_.customersUpdated);
  answerJson(res, 200, actionId(id), kAteraJson);
}

void AteraService::listContacts(const httplib::Request& req, httplib::Response& res) const {
  std::shared_lock lock(mutex_);
  answerJson(res, 200,
             envelope(pageRequest(req), contacts_.size(), baseUrl_ + "contacts",
                      [&](std::size_t i, std::string& out) { out += contacts_[i].dump(); }),
             kAteraJson);
}

// The caller must hold mutex_, and the pointer is good only while it does. A positive id decides
// alone, even when the body's name differs; an absent, zero or negative id leaves the choice to
// the name, compared exactly.
std::expected<const Json*, std::string> AteraService::contactCustomer(const Json& values) {
  const std::int64_t customerId = integerMember(values, "CustomerID");
  if (customerId > 0) {
    const Json* customer = findCustomer(customerId);
    if (customer == nullptr) return std::unexpected(fmt::format("Customer {} does not exist.", customerId));
    return customer;
  }
  // Atera takes "the customer ID or the customer name": a name only serves when it is unique.
  const std::string name = textMember(values, "CustomerName");
  if (name.empty()) return std::unexpected("A customer ID or a customer name is required.");
  const Json* found = nullptr;
  // Counts all matches instead of stopping at the first, since two customers with one name must be
  // refused rather than guessed between.
  std::size_t named = 0;
  for (const Json& customer : customers_) {
    if (textMember(customer, "CustomerName") == name) {
      found = &customer;
      ++named;
    }
  }
  if (named == 0) return std::unexpected(fmt::format("No customer is named '{}'.", name));
  if (named > 1)
    return std::unexpected(fmt::format("{} customers are named '{}'; give the customer ID.", named, name));
  return found;
}

void AteraService::createContact(const httplib::Request& req, httplib::Response& res) {
  const auto values = validValues(createContactSchema(), req, res);
  if (!values) return;
  auto record = canonicalRecord(contactMembers(), *values);
  if (!record) return answerAteraValidation(res, {{"$", record.error()}});
  const std::string now = nowText();
  if (isZeroTime((*record)["CreatedOn"])) (*record)["CreatedOn"] = now;
  (*record)["LastModified"] = now;
  std::int64_t id = 0;
  {
    std::unique_lock lock(mutex_);
    // Looked up before an id is taken, so a refused contact uses up no number. Id and name are
    // then both copied from the customer found: a body with CustomerID 12 and another customer's
    // name is stored with the name of customer 12.
    const auto customer = contactCustomer(*values);
    if (!customer) return answerAteraValidation(res, {{"CustomerID", customer.error()}});
    (*record)["CustomerID"] = (**customer)["CustomerID"];
    (*record)["CustomerName"] = (**customer)["CustomerName"];
    id = nextContactId_++;
    (*record)["EndUserID"] = id;
    contactIndex_[id] = contacts_.size();
    contacts_.push_back(std::move(*record));
  }
  Changes::add(changes_.contactsCreated);
  answerJson(res, 201, actionId(id), kAteraJson);
}

void AteraService::updateContact(std::int64_t id, const httplib::Request& req, httplib::Response& res) {
  const auto values = validValues(updateContactSchema(), req, res);
  if (!values) return;
  {
    std::unique_lock lock(mutex_);
    Json* contact = findContact(id);
    if (contact == nullptr)
      return answerAteraProblem(res, 404, "Not Found", fmt::format("Contact {} was not found.", id));
    // As for customers, a copy takes the changes, so an unknown customer further down leaves the
    // stored contact whole.
    Json updated = *contact;
    if (auto ok = mergeRecord(contactMembers(), updated, *values); !ok) {
      return answerAteraValidation(res, {{"$", ok.error()}});
    }
    // The contact stays with its customer unless the body names another one.
    if (values->contains("CustomerID") || values->contains("CustomerName")) {
      // A null was dropped by schemaValues and doesn't count as naming a customer. A CustomerID of
      // 0 does count: it needs a name beside it, or the update is refused.
      const auto customer = contactCustomer(*values);
      if (!customer) return answerAteraValidation(res, {{"CustomerID", customer.error()}});
      // Replaces what mergeRecord copied from the body, so id and name always come from the same
      // customer.
      updated["CustomerID"] = (**customer)["CustomerID"];
      updated["CustomerName"] = (**customer)["CustomerName"];
    }
    updated["EndUserID"] = id;
    updated["LastModified"] = nowText();
    *contact = std::move(updated);
  }
  Changes::add(changes_.contactsUpdated);
  answerJson(res, 200, actionId(id), kAteraJson);
}

// Members are written in the order they are set, as Json keeps insertion order. Only the ids and
// the text vary; the decimal, date and boolean values are fixed.
std::string AteraService::linkValueJson(std::int64_t endUserId, const Link& link) const {
  Json value;
  value["ItemId"] = endUserId;
  value["Id"] = link.valueId;
  value["FieldName"] = "SalesforceID";
  value["ValueAsString"] = link.salesforceId;
  value["ValueAsDecimal"] = 0;
  value["ValueAsDateTime"] = nullptr;
  value["ValueAsBool"] = false;
  return value.dump();
}

void AteraService::readLink(std::int64_t id, httplib::Response& res) const {
  std::shared_lock lock(mutex_);
  // An unknown contact is a 404, while a known one without a link gets an empty list.
  if (!contactIndex_.contains(id)) {
    return answerAteraProblem(res, 404, "Not Found", fmt::format("Contact {} was not found.", id));
  }
  const auto it = links_.find(id);
  answerJson(res, 200, it == links_.end() ? "[]" : fmt::format("[{}]", linkValueJson(id, it->second)),
             kAteraJson);
}

void AteraService::writeLink(std::int64_t id, const httplib::Request& req, httplib::Response& res) {
  const auto values = validValues(setCustomValueSchema(), req, res);
  if (!values) return;
  // Absent, null and "" all become "" here, so each of them removes the link.
  const std::string value = textMember(*values, "Value");
  {
    std::unique_lock lock(mutex_);
    if (!contactIndex_.contains(id)) {
      return answerAteraProblem(res, 404, "Not Found", fmt::format("Contact {} was not found.", id));
    }
    if (value.empty()) {
      // Erasing a link that isn't there does nothing, and the request still counts as written and
      // answers 200.
      links_.erase(id);
    } else {
      Link& link = links_[id];
      // A new link gets the next number and a rewritten one keeps its own. After a removal the old
      // number is gone, so linking the contact again gives a new one.
      if (link.valueId.empty()) link.valueId = std::to_string(nextValueId_++);
      link.salesforceId = value;
    }
  }
  Changes::add(changes_.linksWritten);
  answerJson(res, 200, actionId(id), kAteraJson);
}

void AteraService::listAgents(std::int64_t customerId, const httplib::Request& req,
                              httplib::Response& res) const {
  // Static, so that the reference below has an empty list to point at. A customer without agents,
  // or an unknown one, thus gets an empty page, not a 404.
  static const std::vector<std::size_t> kNone;
  const auto it = agentsByCustomer_.find(customerId);
  const std::vector<std::size_t>& indices = it == agentsByCustomer_.end() ? kNone : it->second;
  // Needed for the agents' text, which mutate rewrites. The position lists are read before it, as
  // mutate leaves the agents' number and order alone.
  std::shared_lock lock(agentsMutex_);
  answerJson(
      res, 200,
      envelope(pageRequest(req), indices.size(), fmt::format("{}agents/customer/{}", baseUrl_, customerId),
               [&](std::size_t i, std::string& out) { out += agents_[indices[i]].json; }),
      kAteraJson);
}

void AteraService::listAllAgents(const httplib::Request& req, httplib::Response& res) const {
  std::shared_lock lock(agentsMutex_);
  answerJson(res, 200,
             envelope(pageRequest(req), agents_.size(), baseUrl_ + "agents",
                      [&](std::size_t i, std::string& out) { out += agents_[i].json; }),
             kAteraJson);
}

void AteraService::mutate(const Mutation& mutation, MutationCounts& counts) {
  // Two separate random streams, for seed 5 started from 23 and 24, so switching check-ins on or
  // off doesn't change which agents are altered or how.
  Seeded alterRandom(mutation.seed * 4 + 3);
  Seeded checkinRandom(mutation.seed * 4 + 4);
  std::unique_lock lock(agentsMutex_);
  const std::vector<std::size_t> altered = pickShare(agents_.size(), mutation.percent, alterRandom);
  std::size_t next = 0;  // the next altered position
  for (std::size_t i = 0; i < agents_.size(); ++i) {
    // Walks the picked positions in step with the agents, which works only if pickShare gives them
    // in ascending order: an earlier position coming late would never match, and all after it
    // would be missed.
    const bool alter = next < altered.size() && altered[next] == i;
    // Skips the parse and rewrite for agents that nothing would touch.
    if (!alter && !mutation.checkin) continue;
    Json agent = Json::parse(agents_[i].json);
    if (alter) {
      alterAgent(agent, alterRandom);
      ++counts.agents;
      ++next;
    }
    // An agent can be altered and checked in during one pass, and then counts in both totals.
    // checkIn runs on the altered record.
    if (mutation.checkin && checkIn(agent, mutation.at, checkinRandom)) ++counts.checkedIn;
    agents_[i].json = agent.dump();
  }
}

void AteraService::writeState(std::string& out, bool comparable) const {
  std::shared_lock lock(mutex_);
  // writeComparable takes no mutex_ of its own and relies on the shared lock held here.
  if (comparable) return writeComparable(out);
  const auto list = [&out](const auto& items, const auto& write) {
    out += '[';
    bool first = true;
    for (const auto& item : items) {
      if (!first) out += ',';
      first = false;
      write(item);
    }
    out += ']';
  };
  out += "{\"customers\":";
  list(customers_, [&](const Json& c) { out += c.dump(); });
  out += ",\"contacts\":";
  list(contacts_, [&](const Json& c) { out += c.dump(); });
  out += ",\"links\":";
  // Links in contact order, so the state reads the same from run to run.
  std::vector<std::int64_t> linked;
  for (const Json& c : contacts_) {
    const std::int64_t id = integerMember(c, "EndUserID");
    if (links_.contains(id)) linked.push_back(id);
  }
  list(linked, [&](std::int64_t id) {
    const Link& link = links_.at(id);
    Json item;
    item["EndUserID"] = id;
    item["SalesforceID"] = link.salesforceId;
    item["Id"] = link.valueId;
    out += item.dump();
  });
  out += ",\"agents\":";
  // Taken second, after mutex_; code that needs both locks should keep this order to avoid a
  // deadlock.
  std::shared_lock agentsLock(agentsMutex_);
  list(agents_, [&](const AgentText& a) { out += a.json; });
  out += '}';
}

// Writes the state so that two runs can be compared even if they created records in another order
// or at another time: given numbers become keys from the record's content, and times set by the
// clock are left out. The caller must hold mutex_.
void AteraService::writeComparable(std::string& out) const {
  // What a sandbox-given number stands for: the record's own key.
  std::unordered_map<std::int64_t, std::string> customerKey;
  for (const Json& c : customers_) {
    const std::int64_t id = integerMember(c, "CustomerID");
    if (id < firstNewCustomerId_) continue;
    const std::string number = textMember(c, "BusinessNumber");
    // A new customer with BusinessNumber "B7" becomes "new:B7"; without a number its name is used.
    // Loaded customers keep their ids, which come from the data set.
    customerKey[id] = "new:" + (number.empty() ? textMember(c, "CustomerName") : number);
  }
  std::unordered_map<std::int64_t, std::string> contactKey;
  for (const Json& c : contacts_) {
    const std::int64_t id = integerMember(c, "EndUserID");
    if (id < firstNewContactId_) continue;
    const auto link = links_.find(id);
    // The linked Salesforce id is preferred, and the e-mail address stands in for a contact
    // without a link.
    contactKey[id] = "new:" + (link != links_.end() ? link->second.salesforceId : textMember(c, "Email"));
  }
  // Swaps a number for its key in place and tells whether it did, which also answers whether the
  // record is new.
  const auto mapped = [](const std::unordered_map<std::int64_t, std::string>& keys, Json& record,
                         const char* name) {
    const auto key = keys.find(integerMember(record, name));
    if (key != keys.end()) record[name] = key->second;
    return key != keys.end();
  };
  // Loaded records in their order, then the new ones in the order of their text.
  const auto list = [&out](const std::vector<std::pair<bool, std::string>>& items) {
    std::vector<std::string> loaded, created;
    for (const auto& [isNew, text] : items) (isNew ? created : loaded).push_back(text);
    std::sort(created.begin(), created.end());
    loaded.insert(loaded.end(), created.begin(), created.end());
    out += '[';
    for (std::size_t i = 0; i < loaded.size(); ++i) out += (i > 0 ? "," : "") + loaded[i];
    out += ']';
  };
  std::vector<std::pair<bool, std::string>> items;
  // Copied on purpose, since the erasing and swapping below must not reach the stored record.
  for (Json c : customers_) {
    c.erase("LastModified");
    const bool isNew = mapped(customerKey, c, "CustomerID");
    // A new record's CreatedOn may come from the clock; a loaded one's is data and stays.
    if (isNew) c.erase("CreatedOn");
    items.emplace_back(isNew, c.dump());
  }
  out += "{\"customers\":";
  list(items);
  items.clear();
  for (Json c : contacts_) {
    c.erase("LastModified");
    // The result is ignored: a loaded contact may belong to a new customer, and that doesn't make
    // the contact new.
    mapped(customerKey, c, "CustomerID");
    const bool isNew = mapped(contactKey, c, "EndUserID");
    if (isNew) c.erase("CreatedOn");
    items.emplace_back(isNew, c.dump());
  }
  out += ",\"contacts\":";
  list(items);
  items.clear();
  for (const auto& [id, link] : links_) {
    // The value id is left out, as it depends on the order in which links were written.
    Json item;
    item["EndUserID"] = id;
    mapped(contactKey, item, "EndUserID");
    item["SalesforceID"] = link.salesforceId;
    items.emplace_back(true, item.dump());  // all in the order of their text
  }
  out += ",\"links\":";
  list(items);
  out += ",\"agents\":[";
  std::shared_lock agentsLock(agentsMutex_);
  for (std::size_t i = 0; i < agents_.size(); ++i) out += (i > 0 ? "," : "") + agents_[i].json;
  out += "]}";
}

// Calls `wasSent` while the shared lock is held, so the function must not call mutate, which would
// wait for that same lock.
std::int64_t AteraService::countAgentsNot(const std::function<bool(const std::string&)>& wasSent) const {
  std::shared_lock lock(agentsMutex_);
  return static_cast<std::int64_t>(std::count_if(agents_.begin(), agents_.end(),
                                                 [&](const AgentText& a) { return !wasSent(a.deviceGuid); }));
}

}  // namespace sandbox
