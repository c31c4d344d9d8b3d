/*
 * Converts decoded JSON into dynamic record values and writes such values back as JSON text. Both
 * directions recurse through lists and mappings, one call per nesting level. The writers append to
 * the caller's string and stop at the first failure without removing what they wrote, so the text
 * is usable only when the returned status is good.
 */
#include "quartzline/value.hpp"

#include <fmt/format.h>

#include <type_traits>

#include "common/json/writer.hpp"

namespace quartzline {

Value valueFromJSON(const nlohmann::ordered_json& json) {
  switch (json.type()) {
    case nlohmann::ordered_json::value_t::boolean:
      return json.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float:
      // Records are dynamic: every JSON number is read as a 64-bit float.
      return json.get<double>();
    case nlohmann::ordered_json::value_t::string:
      // Binds to the parsed text by reference, so it is copied just once, into the Value.
      return json.get_ref<const std::string&>();
    case nlohmann::ordered_json::value_t::array: {
      List list;
      list.reserve(json.size());
      for (const auto& element : json) list.push_back(valueFromJSON(element));
      return list;
    }
    case nlohmann::ordered_json::value_t::object:
      // The nested mapping is shared and const: copies of a record point to the same one, and
      // changing a nested member means storing a new mapping.
      return MappingRef(std::make_shared<const Mapping>(mappingFromJSON(json)));
    // JSON null arrives here, as does any other kind not listed above.
    default:
      return std::monostate{};
  }
}

Mapping mappingFromJSON(const nlohmann::ordered_json& object) {
  Mapping mapping;
  // The source order of members is lost here, because Mapping sorts by name.
  for (const auto& [name, member] : object.items()) mapping.insert_or_assign(name, valueFromJSON(member));
  return mapping;
}

namespace {

common::Status appendList(std::string& out, const List& list) {
  out.push_back('[');
  bool first = true;
  for (const auto& element : list) {
    if (!first) out.push_back(',');
    first = false;
    // For the list {true, NaN}, the failure leaves "[true," in out.
    if (auto written = appendValueJSON(out, element); !written) return written;
  }
  out.push_back(']');
  return {};
}

}  // namespace

// The alternative held is matched by exact type, and the last branch takes whatever no earlier one
// names. Today that is only the session pointer; a new alternative of Value without its own branch
// would still compile, then fail at run time with the session message.
common::Status appendValueJSON(std::string& out, const Value& value) {
  return std::visit(
      [&out](const auto& v) -> common::Status {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          return common::json::appendDouble(out, v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          fmt::format_to(std::back_inserter(out), "{}", v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          common::json::appendString(out, v);
        } else if constexpr (std::is_same_v<T, List>) {
          return appendList(out, v);
        } else if constexpr (std::is_same_v<T, MappingRef>) {
          // A MappingRef may be a null pointer; it is written as null instead of being
          // dereferenced.
          if (!v) {
            out += "null";
            return {};
          }
          return appendMappingJSON(out, *v);
        } else if constexpr (std::is_same_v<T, SObjectAttributes>) {
          // The struct's fields() supplies the names, so the members appear as "type" and "url".
          auto encoded = common::json::encode(v);
          if (!encoded) return common::fail(encoded.error());
          out += *encoded;
        } else {
          // A session reference: nothing of the session belongs in a request body.
          return common::fail("json: a session reference has no JSON form");
        }
        return {};
      },
      static_cast<const Value::variant&>(value));
}

common::Status appendMappingJSON(std::string& out, const Mapping& mapping) {
  out.push_back('{');
  bool first = true;
  for (const auto& [name, member] : mapping) {
    if (!first) out.push_back(',');
    first = false;
    // Names are written as JSON strings like any text value. An empty mapping skips the loop and
    // gives "{}".
    common::json::appendString(out, name);
    out.push_back(':');
    if (auto written = appendValueJSON(out, member); !written) return written;
  }
  out.push_back('}');
  return {};
}

}  // namespace quartzline
