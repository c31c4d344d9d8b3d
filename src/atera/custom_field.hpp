// A contact's custom-field values as Atera lists them; the first value of "SalesforceID"
// is the contact's link to Salesforce.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/fields.hpp"

namespace atera {

struct customFieldValue {
  std::int64_t ItemID = 0;
  std::string ID;
  std::string FieldName;
  std::string ValueAsString;
  double ValueAsDecimal = 0;
  nlohmann::ordered_json ValueAsDateTime;  // taken as it comes, never read
  bool ValueAsBool = false;

  static constexpr auto fields() {
    using common::json::field;
    return std::tuple{field("ItemID", "ItemId", &customFieldValue::ItemID),
                      field("ID", "Id", &customFieldValue::ID),
                      field("FieldName", &customFieldValue::FieldName),
                      field("ValueAsString", &customFieldValue::ValueAsString),
                      field("ValueAsDecimal", &customFieldValue::ValueAsDecimal),
                      field("ValueAsDateTime", &customFieldValue::ValueAsDateTime),
                      field("ValueAsBool", &customFieldValue::ValueAsBool)};
  }
};

using customField = std::vector<customFieldValue>;

}  // namespace atera
