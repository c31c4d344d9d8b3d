#include "sandbox/paging_faults.hpp"

#include <nlohmann/json.hpp>

namespace sandbox {

namespace {

// Applies `change` to the JSON object of a successful answer, members kept in their order;
// any other answer (a refusal, an error) stays as it is.
template <class Change>
void rewrite(httplib::Response& res, Change change) {
  if (res.status != 200) return;
  auto document = nlohmann::ordered_json::parse(res.body, nullptr, false);
  if (!document.is_object()) return;
  change(document);
  res.body = document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void repeatPage(httplib::Response& res, Service service, const std::string& path) {
  rewrite(res, [&](nlohmann::ordered_json& page) {
    if (service == Service::Atera) {
      page["totalPages"] = kEndlessPages;
      return;
    }
    page["done"] = false;
    page["nextRecordsUrl"] = path;
  });
}

void claimTotal(httplib::Response& res, Service service, std::int64_t total) {
  rewrite(res, [&](nlohmann::ordered_json& page) {
    page[service == Service::Atera ? "totalPages" : "totalSize"] = total;
  });
}

}  // namespace sandbox
