#include "salesforce/query_pages.hpp"

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "quartzline/error_helpers.hpp"
#include "salesforce/client.hpp"

namespace salesforce {

common::Result<std::vector<quartzline::SObject>> queryAllPages(std::string_view objectName,
                                                               std::string_view soql) {
  // Without a session there is nothing to ask; answer as a session that never logged in would.
  auto first = client ? client->Query(soql)
                      : common::Result<quartzline::QueryResult>(common::fail(quartzline::ErrAuthentication));
  if (!first) {
    return common::fail("failed querying Salesforce {} with query '{}', error : {}", objectName, soql,
                        first.error());
  }
  const std::int64_t totalSize = first->TotalSize;
  std::string nextRecordsURL = std::move(first->NextRecordsURL);
  std::vector<quartzline::SObject> records = std::move(first->Records);

  while (static_cast<std::int64_t>(records.size()) != totalSize) {
    // Asking for an empty address would only query an empty statement, or loop forever.
    if (nextRecordsURL.empty()) {
      return common::fail("failed querying Salesforce {}: page without nextRecordsUrl after {} of {} records",
                          objectName, records.size(), totalSize);
    }
    auto page = client->Query(nextRecordsURL);
    if (!page) return common::fail(std::move(page.error()));
    nextRecordsURL = std::move(page->NextRecordsURL);
    records.insert(records.end(), std::make_move_iterator(page->Records.begin()),
                   std::make_move_iterator(page->Records.end()));
  }
  return records;
}

}  // namespace salesforce
