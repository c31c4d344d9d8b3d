#include "atera/probes.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "atera/paths.hpp"
#include "atera/request.hpp"
#include "common/json/reader.hpp"

namespace atera {
namespace {

const common::Error::Identity unexpectedAnswer{"atera.ErrUnexpectedAnswer"};

// The answer to GET `path`, decoded; `what` names it in a decoding error.
template <class T>
common::Result<T> probe(const std::string& path, std::string_view what) {
  Answer answer = request("GET", path);
  if (answer.err) return common::fail(std::move(*answer.err));
  T decoded;
  if (auto read = common::json::decode(answer.data, decoded); !read) {
    return common::fail(ErrUnexpectedAnswer.rewrapped(fmt::format("{}: {}", what, read.error())));
  }
  return decoded;
}

template <class Item>
common::Result<pagedResult<Item>> firstItem(std::string_view path, std::string_view resource) {
  return probe<pagedResult<Item>>(pageTarget(path, 1, 1), fmt::format("unmarshalling {} list", resource));
}

}  // namespace

const common::Error ErrUnexpectedAnswer = common::Error::fixed(unexpectedAnswer, "not an answer of Atera's");

common::Result<pagedResult<Customer>> ProbeCustomers() {
  return firstItem<Customer>(paths::kCustomers, "customers");
}

common::Result<pagedResult<Contact>> ProbeContacts() {
  return firstItem<Contact>(paths::kContacts, "contacts");
}

common::Result<pagedResult<Agent>> ProbeAgents(std::int64_t customerID) {
  return firstItem<Agent>(paths::customerAgents(customerID), "agents");
}

common::Result<customField> ProbeLink(std::int64_t endUserID) {
  return probe<customField>(paths::link(endUserID), "error unmarshalling custom field 'SalesforceID'");
}

}  // namespace atera
