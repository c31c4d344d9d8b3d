// The paging fault modes: a listing's own answer with its paging members changed, as a
// service, a cache or a proxy that has lost track of a listing answers.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <string>

#include "sandbox/request_kind.hpp"

namespace sandbox {

// What "repeat-page" claims of an Atera listing: pages without end.
inline constexpr std::int64_t kEndlessPages = 1'000'000;

// An Atera listing's page (the listing's first page, which the caller served whatever page
// was asked) claims kEndlessPages pages; a Salesforce query page is not done and names
// `path`, the page just read, as its next one.
void repeatPage(httplib::Response& res, Service service, const std::string& path);

// The answer claims `total`: as its totalPages (Atera) or its totalSize (Salesforce).
void claimTotal(httplib::Response& res, Service service, std::int64_t total);

}  // namespace sandbox
