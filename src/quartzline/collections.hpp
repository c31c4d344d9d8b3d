// Upserting many records of one object type in one request (Salesforce's sObject
// Collections): at most 200 records, each answered on its own, one API call in all.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "quartzline/sobject.hpp"

namespace quartzline {

inline constexpr std::size_t kCollectionLimit = 200;

// How one record of a collections upsert went. `error` holds Salesforce's "statusCode:
// message" texts for the record, or the whole request's error.
struct CollectionOutcome {
  bool success = false;
  bool created = false;
  std::string id;
  std::string error;
};

// Upserts the records, which share one session, object type and external identifier field
// (those of the first), through "composite/sobjects/<type>/<field>" with "allOrNone":false:
// each record is sent as its own upsert would send it, with its type and external
// identifier. Gives one outcome per record, in order. A request that fails as a whole (or
// an answer that does not give one result per record) fails every record with that error.
// More than kCollectionLimit records fail without a request; a record that cannot be sent
// (no external identifier, another type or session, a value with no JSON form) fails alone,
// and the others are sent.
std::vector<CollectionOutcome> UpsertCollection(std::span<const SObject> records);

class Client;

// Deletes the records of these ids on `session` through "composite/sobjects?ids=..." with
// allOrNone=false, at most kCollectionLimit ids: one outcome per id, in order, `id` the id
// given. A record Salesforce answers ENTITY_IS_DELETED for is deleted already (an answer lost
// and the request sent again), which is a success. A request that fails as a whole, or an
// answer that does not give one result per id, fails every id with that error.
std::vector<CollectionOutcome> DeleteCollection(const Client& session, std::span<const std::string> ids);

}  // namespace quartzline
