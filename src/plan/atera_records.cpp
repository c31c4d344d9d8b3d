#include "plan/atera_records.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/json/fields.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace plan {
namespace {

// The members of Atera's update requests that the run's records carry.
constexpr std::array<std::string_view, 14> kCustomerUpdate{
    "CustomerName", "BusinessNumber", "Domain", "Address",   "City",     "State",     "Country", "Phone",
    "Fax",          "Notes",          "Links",  "Longitude", "Latitude", "ZipCodeStr"};
constexpr std::array<std::string_view, 9> kContactUpdate{"CustomerID",  "CustomerName",    "Firstname",
                                                         "Lastname",    "JobTitle",        "Phone",
                                                         "MobilePhone", "IsContactPerson", "InIgnoreMode"};
// A creation sends the e-mail address too.
constexpr std::array<std::string_view, 10> kContactCreate{
    "CustomerID", "CustomerName", "Firstname",   "Lastname",        "JobTitle",
    "Email",      "Phone",        "MobilePhone", "IsContactPerson", "InIgnoreMode"};

// A value that cannot be encoded never compares equal, so that a doubt ends in a write.
template <class T>
std::string jsonText(const T& value) {
  auto encoded = common::json::encode(value);
  return encoded ? std::move(*encoded) : std::string("(cannot be encoded)");
}

// The value as an operator reads it: JSON, but without the escapes the wire form adds for
// HTML safety ("&" rather than "\u0026").
std::string shown(const std::string& json) {
  auto parsed = common::json::parse(json);
  if (!parsed) return json;
  return parsed->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool isEmptyValue(std::string_view json) {
  return json == "\"\"" || json == "0" || json == "false" || json == "(cannot be encoded)";
}

// held == nullptr: the values of a creation.
template <class Record, std::size_t N>
Changes compareMembers(const Record& wanted, const Record* held,
                       const std::array<std::string_view, N>& names) {
  Changes changes;
  common::json::forEachField<Record>([&](const auto& field) {
    if (std::find(names.begin(), names.end(), field.json) == names.end()) return;
    std::string after = jsonText(wanted.*(field.member));
    if (held == nullptr) {
      if (!isEmptyValue(after)) changes.push_back({std::string(field.name), {}, shown(after)});
      return;
    }
    std::string before = jsonText(held->*(field.member));
    if (before != after || after == "(cannot be encoded)") {
      changes.push_back({std::string(field.name), shown(before), shown(after)});
    }
  });
  return changes;
}

}  // namespace

Changes customerChanges(const atera::Customer& wanted, const atera::Customer& held) {
  return compareMembers(wanted, &held, kCustomerUpdate);
}

Changes contactChanges(const atera::Contact& wanted, const atera::Contact& held) {
  return compareMembers(wanted, &held, kContactUpdate);
}

Changes newCustomerValues(const atera::Customer& wanted) {
  return compareMembers<atera::Customer>(wanted, nullptr, kCustomerUpdate);
}

Changes newContactValues(const atera::Contact& wanted) {
  return compareMembers<atera::Contact>(wanted, nullptr, kContactCreate);
}

}  // namespace plan
