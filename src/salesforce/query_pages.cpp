#include "salesforce/query_pages.hpp"

#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_set>
#include <utility>

#include "quartzline/error_helpers.hpp"
#include "salesforce/client.hpp"

namespace salesforce {

common::Status queryEachPage(std::string_view objectName, std::string_view soql,
                             const std::function<void(std::vector<quartzline::SObject>&&)>& perPage) {
  // Without a session there is nothing to ask; answer as a session that never logged in would.
  auto first = client ? client->Query(soql)
                      : common::Result<quartzline::QueryResult>(common::fail(quartzline::ErrAuthentication));
  if (!first) {
    return common::fail("failed querying Salesforce {} with query '{}', error : {}", objectName, soql,
                        first.error());
  }
  const std::int64_t totalSize = first->TotalSize;
  // Pages past the total, a cursor read again, or pages without records would never end the
  // loop: each ends the query with an error instead, nothing of that page handed over.
  const auto pastTotal = [&](std::int64_t received) {
    return common::fail("failed querying Salesforce {}: {} records received, past the {} of its totalSize",
                        objectName, received, totalSize);
  };
  std::string nextRecordsURL = std::move(first->NextRecordsURL);
  std::int64_t received = static_cast<std::int64_t>(first->Records.size());
  if (received > totalSize) return pastTotal(received);
  perPage(std::move(first->Records));

  std::unordered_set<std::string> cursors;
  while (received != totalSize) {
    // Asking for an empty address would only query an empty statement, or loop forever.
    if (nextRecordsURL.empty()) {
      return common::fail("failed querying Salesforce {}: page without nextRecordsUrl after {} of {} records",
                          objectName, received, totalSize);
    }
    if (!cursors.insert(nextRecordsURL).second) {
      return common::fail(
          "failed querying Salesforce {}: nextRecordsUrl repeats a page already read, after {} of {} records",
          objectName, received, totalSize);
    }
    auto page = client->Query(nextRecordsURL);
    if (!page) return common::fail(std::move(page.error()));
    if (page->Records.empty()) {
      return common::fail("failed querying Salesforce {}: page without records after {} of {} records",
                          objectName, received, totalSize);
    }
    received += static_cast<std::int64_t>(page->Records.size());
    if (received > totalSize) return pastTotal(received);
    nextRecordsURL = std::move(page->NextRecordsURL);
    perPage(std::move(page->Records));
  }
  return {};
}

common::Result<std::vector<quartzline::SObject>> queryAllPages(std::string_view objectName,
                                                               std::string_view soql) {
  std::vector<quartzline::SObject> records;
  auto gathered = queryEachPage(objectName, soql, [&records](std::vector<quartzline::SObject>&& page) {
    if (records.empty()) {
      records = std::move(page);
    } else {
      records.insert(records.end(), std::make_move_iterator(page.begin()),
                     std::make_move_iterator(page.end()));
    }
  });
  if (!gathered) return common::fail(std::move(gathered.error()));
  return records;
}

}  // namespace salesforce
