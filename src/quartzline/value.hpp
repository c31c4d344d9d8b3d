// The dynamic value of a Salesforce record member, and its JSON forms.
//
// A value is null, a boolean, a number (as decoded from JSON), an integer (as stored by the
// program), text, a list, a nested mapping (as decoded from JSON; shared, never deep-copied),
// the record's attributes, or a reference to the session the record belongs to.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "common/json/fields.hpp"

namespace quartzline {

class Client;

// A record's object type and address.
struct SObjectAttributes {
  std::string Type;
  std::string URL;

  static constexpr auto fields() {
    return std::tuple{common::json::field("Type", "type", &SObjectAttributes::Type),
                      common::json::field("URL", "url", &SObjectAttributes::URL)};
  }
  bool operator==(const SObjectAttributes&) const = default;
};

struct Value;
using List = std::vector<Value>;
// Names compare byte by byte, so walking a Mapping gives ascending byte order.
using Mapping = std::map<std::string, Value, std::less<>>;
using MappingRef = std::shared_ptr<const Mapping>;

struct Value : std::variant<std::monostate, bool, double, std::int64_t, std::string, List, MappingRef,
                            SObjectAttributes, const Client*> {
  using variant::variant;
};

// A decoded JSON value: numbers become doubles, objects shared mappings, arrays lists.
Value valueFromJSON(const nlohmann::ordered_json& json);
// The members of a decoded JSON object, names kept exactly.
Mapping mappingFromJSON(const nlohmann::ordered_json& object);

// Appends the JSON form of a value; mappings with their members in ascending byte order.
// Fails for a non-finite number and for a session reference, which have no JSON form.
common::Status appendValueJSON(std::string& out, const Value& value);
// The JSON object of a mapping's members.
common::Status appendMappingJSON(std::string& out, const Mapping& mapping);

}  // namespace quartzline
