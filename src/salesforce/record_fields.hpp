// Salesforce records that a query reads, declared once: a plain struct of text members whose
// static `fields()` table names each member with its field's API name, in the order the
// query selects them (common/json/fields.hpp's form, the JSON name being the API name). The
// select list and the reading both walk the table.
#pragma once

#include <string>
#include <type_traits>

#include "common/json/fields.hpp"
#include "quartzline/sobject.hpp"

namespace salesforce {

// "Name, Id, BillingStreet, ...": the record's fields as a SOQL select list, in table order.
template <common::json::Record R>
std::string selectList() {
  std::string list;
  common::json::forEachField<R>([&list](const auto& field) {
    if (!list.empty()) list += ", ";
    list += field.json;
  });
  return list;
}

// The record a query answered: each member the text of its field, empty when Salesforce
// gives none (or gives no text).
template <common::json::Record R>
R recordFrom(const quartzline::SObject& record) {
  R read;
  common::json::forEachField<R>([&](const auto& field) {
    static_assert(std::is_same_v<std::remove_cvref_t<decltype(read.*(field.member))>, std::string>,
                  "a Salesforce record's members are text");
    read.*(field.member) = record.StringField(field.json);
  });
  return read;
}

}  // namespace salesforce
