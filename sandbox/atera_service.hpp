// The fake Atera API v3: customers, contacts, the contact custom field "SalesforceID" and
// agents, behind the X-API-KEY header, with Atera's paged-list envelope.
#pragma once

#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <httplib.h>

#include "sandbox/changes.hpp"
#include "sandbox/data_set.hpp"

namespace sandbox {

class AteraService {
 public:
  AteraService(DataSet& data, std::string apiKey, Changes& changes);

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

  // The "atera" member of the state: {"customers":[..],"contacts":[..],"links":[..],"agents":[..]}.
  void writeState(std::string& out) const;
  // Agents whose device identifier `wasSent` does not know.
  std::int64_t countAgentsNot(const std::function<bool(const std::string&)>& wasSent) const;

 private:
  struct Link {
    std::string salesforceId;
    std::string valueId;
  };

  std::string linkValueJson(std::int64_t endUserId, const Link& link) const;
  Json* findCustomer(std::int64_t id);
  Json* findContact(std::int64_t id);

  const std::string apiKey_;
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

  // Agents are never written to, so they are read without the lock.
  std::vector<AgentText> agents_;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> agentsByCustomer_;
};

}  // namespace sandbox
