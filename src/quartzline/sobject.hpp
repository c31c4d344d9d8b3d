// A Salesforce record of any object type: members by name, with the reserved members that
// tie it to its session ("__client__"), its type ("attributes"), its identifier ("Id") and
// the member that holds its external identifier ("ExternalIDField"). Upsert creates or
// updates it in Salesforce through that external identifier.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "quartzline/rest_request.hpp"
#include "quartzline/value.hpp"

namespace quartzline {

class Client;

// Fields that an upsert never sends.
inline constexpr std::array<std::string_view, 15> BlacklistedUpdateFields{
    "LastModifiedDate", "LastReferencedDate", "IsClosed",      "ContactPhone", "CreatedById",
    "CaseNumber",       "ContactFax",         "ContactMobile", "IsDeleted",    "LastViewedDate",
    "SystemModstamp",   "CreatedDate",        "ContactEmail",  "ClosedDate",   "LastModifiedById"};

class SObject {
 public:
  SObject() = default;
  // A record holding these members (as decoded from a query answer).
  explicit SObject(Mapping members) : members_(std::move(members)) {}

  void Set(std::string key, Value value);
  // The value stored under key, unchanged; nullptr when there is none.
  const Value* InterfaceField(std::string_view key) const;
  // The text under key; empty when absent or not text.
  std::string StringField(std::string_view key) const;

  std::string ID() const;
  void setID(std::string id);
  // The session this record belongs to, or nullptr.
  const Client* client() const;
  void setClient(const Client* client);
  std::string ExternalIDFieldName() const;
  std::string ExternalID() const;
  std::optional<SObjectAttributes> AttributesField() const;
  std::string Type() const;
  void setType(std::string typeName);

  // The members an upsert sends: no reserved member, no external identifier field, nothing
  // of BlacklistedUpdateFields. Values are shared, not copied in depth.
  Mapping makeCopy() const;
  // Reads an upsert answer ({"id":..., "success":...}); sets Id when it reports success.
  common::Status setIDFromResponseData(std::string_view data);
  // Creates or updates the record in Salesforce. Gives this record, or nullptr on any
  // failure (already described by a diagnostic line). Only reads the session, so several
  // records may be upserted at once on one session.
  SObject* Upsert();

  // Upsert in two halves, for UpsertAll: the request (none, after its diagnostic line, when
  // the record cannot be sent), and the answer, which gives this record or nullptr. A failure
  // also puts its reason in `cause` when one is given.
  std::optional<RESTRequest> upsertRequest(std::string* cause = nullptr) const;
  SObject* upsertAnswered(const common::Result<std::string>& answer, std::string* cause = nullptr);

  const Mapping& members() const { return members_; }

 private:
  Mapping members_;
};

// Upserts the records together, each as its own Upsert would, with every request in flight at
// once from the calling thread. Gives, in order, each record or nullptr for its failure; with
// `causes`, also one text per record: why it failed (Salesforce's error), empty for a success.
std::vector<SObject*> UpsertAll(std::span<SObject> records, std::vector<std::string>* causes = nullptr);

}  // namespace quartzline
