// Gathering every page of a SOQL query on the run's session, shared by the readers.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "quartzline/sobject.hpp"

namespace salesforce {

// Runs `soql` and follows the pages until the first page's totalSize records are held;
// gives them in the order received. `objectName` ("Account", "Contact") names the query in
// the errors. A failing first query gives "failed querying Salesforce %s with query '%s',
// error : %s"; a failing follow-up gives its error unchanged. The gathering also ends with
// an error naming the query and the reason when a page lacks nextRecordsUrl before
// totalSize records are held, when nextRecordsUrl names a page already read, when a
// follow-up page holds no record, and when the records run past totalSize.
common::Result<std::vector<quartzline::SObject>> queryAllPages(std::string_view objectName,
                                                               std::string_view soql);

// The same, handing each page's records to perPage as it arrives instead of gathering them,
// so that a listing of any size is held one page at a time.
common::Status queryEachPage(std::string_view objectName, std::string_view soql,
                             const std::function<void(std::vector<quartzline::SObject>&&)>& perPage);

}  // namespace salesforce
