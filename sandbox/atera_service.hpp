// The fake Atera API v3 as its published OpenAPI description gives it: customers, contacts,
// the contact custom field "SalesforceID" and agents, behind the API key (in
// "Authorization: Bearer" or "X-API-KEY"), with Atera's paged-list envelope, its Result
// answers {"ActionID":".."} to writes and its problem bodies to refused ones.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sandbox/changes.hpp"
#include "sandbox/data_set.hpp"
#include "sandbox/mutation.hpp"

namespace sandbox {

// Which header carries the key: only "Authorization: Bearer <key>" (what the published API
// lists), only "X-API-KEY: <key>" (the older keys), or either.
enum class AteraAuth { Either, Bearer, APIKey };

class AteraService {
 public:
  AteraService(DataSet& data, std::string apiKey, AteraAuth auth, Changes& changes);

  void setBaseUrl(std::string url) { baseUrl_ = std::move(url); }  // ".../api/v3/"
  bool authorised(const httplib::Request& req) const;

  void listCustomers(const httplib::Request& req, httplib::Response& res) const;
  void createCustomer(const httplib::Request& req, httplib::Response& res);
  void updateCustomer(std::int64_t id, const httplib::Request& req, httplib::Response& res);
  void listContacts(const httplib::Request& req, httplib::Response& res) const;
  void createContact(const httplib::Request& req, httplib::Response& res);
  void updateContact(std::int64_t id, const httplib::Request& req, httplib::Response& res);
  void readLink(std::int64_t id, httplib::Response& res) const;
  void writeLink(std::int64_t id, const httplib::Request& req, httplib::Response& res);
  void listAgents(std::int64_t customerId, const httplib::Request& req, httplib::Response& res) const;
  // Every agent of every customer, in one paged listing.
  void listAllAgents(const httplib::Request& req, httplib::Response& res) const;

  // Alters the mutation's share of agents and checks in the fresh ones when it asks; adds
  // what it changed to `counts`.
  void mutate(const Mutation& mutation, MutationCounts& counts);

  // The "atera" member of the state: {"customers":[..],"contacts":[..],"links":[..],"agents":[..]}.
  // `comparable` leaves out what differs between two runs that wrote the same: modification
  // times, the creation times and numbers this sandbox gave new records (a new customer is
  // then "new:<business number or name>", a new contact "new:<its link or e-mail address>"),
  // the links' value ids; new records follow the loaded ones in the order of their text.
  void writeState(std::string& out, bool comparable = false) const;
  // Agents whose device identifier `wasSent` does not know.
  std::int64_t countAgentsNot(const std::function<bool(const std::string&)>& wasSent) const;

 private:
  struct Link {
    std::string salesforceId;
    std::string valueId;
  };

  std::string linkValueJson(std::int64_t endUserId, const Link& link) const;
  void writeComparable(std::string& out) const;  // mutex_ held by the caller
  Json* findCustomer(std::int64_t id);
  Json* findContact(std::int64_t id);
  // The customer a contact goes to: by number when one above 0 is given, else by name when
  // exactly one customer has it. The error is the problem to answer.
  std::expected<const Json*, std::string> contactCustomer(const Json& values);

  const std::string apiKey_;
  const AteraAuth auth_;
  Changes& changes_;
  std::string baseUrl_;

  mutable std::shared_mutex mutex_;  // guards everything below except the agents
  std::vector<Json> customers_;
  std::unordered_map<std::int64_t, std::size_t> customerIndex_;
  std::vector<Json> contacts_;
  std::unordered_map<std::int64_t, std::size_t> contactIndex_;
  std::unordered_map<std::int64_t, Link> links_;
  std::int64_t nextCustomerId_ = 1;
  std::int64_t nextContactId_ = 1;
  std::int64_t nextValueId_ = 1;
  std::int64_t firstNewCustomerId_ = 1;  // numbers from these on were given here
  std::int64_t firstNewContactId_ = 1;

  // Agents change only by a mutation, never their customer, so the index needs no lock.
  mutable std::shared_mutex agentsMutex_;
  std::vector<AgentText> agents_;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> agentsByCustomer_;
};

}  // namespace sandbox
