/*
 * Describes Atera's customer and contact records and request bodies as tables, and checks, reads
 * and merges JSON by walking those tables. A request body first goes through checkBody, which
 * gathers the problems, then schemaValues, which keeps the listed members under their table names.
 * canonicalRecord turns the result into a full new record, while mergeRecord lays it over an
 * existing one. The functions hold no state; findMember gives them all the same view of names, and
 * fits the same view of types.
 */
#include "sandbox/atera_records.hpp"

#include <fmt/format.h>
#include <strings.h>

#include <array>

#include "sandbox/time_text.hpp"

namespace sandbox {

namespace {

// canonicalRecord writes members in this order, so the rows also fix the layout of a customer's
// JSON. A request member without a row here can't reach a stored customer.
constexpr std::array<Member, 18> kCustomer = {{
    {"CustomerID", MemberType::Integer},
    {"CustomerName", MemberType::Text},
    {"CreatedOn", MemberType::Timestamp},
    {"LastModified", MemberType::Timestamp},
    {"BusinessNumber", MemberType::Text},
    {"Domain", MemberType::Text},
    {"Address", MemberType::Text},
    {"City", MemberType::Text},
    {"State", MemberType::Text},
    {"Country", MemberType::Text},
    {"Phone", MemberType::Text},
    {"Fax", MemberType::Text},
    {"Notes", MemberType::Text},
    {"Logo", MemberType::Text},
    {"Links", MemberType::Text},
    {"Longitude", MemberType::Double},
    {"Latitude", MemberType::Double},
    {"ZipCodeStr", MemberType::Text},
}};

// Also the layout of a contact's JSON. The customer's name is held here as a copy beside its id,
// so a rename has to be carried over to the contacts.
constexpr std::array<Member, 13> kContact = {{
    {"EndUserID", MemberType::Integer},
    {"CustomerID", MemberType::Integer},
    {"CustomerName", MemberType::Text},
    {"Firstname", MemberType::Text},
    {"Lastname", MemberType::Text},
    {"JobTitle", MemberType::Text},
    {"Email", MemberType::Text},
    {"Phone", MemberType::Text},
    {"MobilePhone", MemberType::Text},
    {"IsContactPerson", MemberType::Boolean},
    {"InIgnoreMode", MemberType::Boolean},
    {"CreatedOn", MemberType::Timestamp},
    {"LastModified", MemberType::Timestamp},
}};

using enum MemberType;

// As Atera's OpenAPI description gives them; every member is nullable but the e-mail
// address of a new contact, which is required and at least one character long.
constexpr std::array<SchemaMember, 15> kCreateCustomer = {{
    {"CustomerName", Text},
    {"CreatedOn", Timestamp},
    {"BusinessNumber", Text},
    {"Domain", Text},
    {"Address", Text},
    {"City", Text},
    {"State", Text},
    {"Country", Text},
    {"Phone", Text},
    {"Fax", Text},
    {"Notes", Text},
    {"Links", Text},
    {"Longitude", Double},
    {"Latitude", Double},
    {"ZipCodeStr", Text},
}};
// Has no CreatedOn row, unlike the create table, so an update that sends one is accepted but the
// stored creation time stays.
constexpr std::array<SchemaMember, 14> kUpdateCustomer = {{
    {"CustomerName", Text},
    {"BusinessNumber", Text},
    {"Domain", Text},
    {"Address", Text},
    {"City", Text},
    {"State", Text},
    {"Country", Text},
    {"Phone", Text},
    {"Fax", Text},
    {"Notes", Text},
    {"Links", Text},
    {"Longitude", Double},
    {"Latitude", Double},
    {"ZipCodeStr", Text},
}};
// The e-mail row reads: not nullable, required, at least one character. The department and default
// agent rows are type-checked only: kContact doesn't list them, so canonicalRecord leaves them out
// of the record.
constexpr std::array<SchemaMember, 14> kCreateContact = {{
    {"Email", Text, false, true, 1},
    {"CustomerID", Integer},
    {"CustomerName", Text},
    {"Firstname", Text},
    {"Lastname", Text},
    {"JobTitle", Text},
    {"Phone", Text},
    {"MobilePhone", Text},
    {"IsContactPerson", Boolean},
    {"InIgnoreMode", Boolean},
    {"CreatedOn", Timestamp},
    {"DepartmentID", Integer},
    {"DepartmentName", Text},
    {"DefaultAgentId", Integer},
}};
// There is no Email row, so an update can't change a contact's address: schemaValues drops it.
// Archived is checked for its type but has no place in kContact, so it isn't stored.
constexpr std::array<SchemaMember, 13> kUpdateContact = {{
    {"Firstname", Text},
    {"Lastname", Text},
    {"JobTitle", Text},
    {"Phone", Text},
    {"MobilePhone", Text},
    {"IsContactPerson", Boolean},
    {"InIgnoreMode", Boolean},
    {"Archived", Boolean},
    {"CustomerID", Integer},
    {"CustomerName", Text},
    {"DepartmentID", Integer},
    {"DepartmentName", Text},
    {"DefaultAgentId", Integer},
}};
// Value is optional and nullable, so a body without it, or with null, passes the check and yields
// no member at all.
constexpr std::array<SchemaMember, 1> kSetCustomValue = {{{"Value", Text}}};

// Each result has the JSON type that fits accepts for the same member type, so a record filled
// with empty values still has members of the right type.
Json emptyValue(MemberType type) {
  switch (type) {
    case MemberType::Integer:
      return 0;
    case MemberType::Text:
      return "";
    case MemberType::Timestamp:
      return std::string(kZeroTime);
    case MemberType::Double:
      return 0.0;
    case MemberType::Boolean:
      return false;
  }
  return nullptr;
}

// Null passes for every type; whether null is allowed is for the caller to decide. Integer is
// stricter than Double: 3.0 is refused for an integer member, while 3 is accepted for a double
// one.
bool fits(MemberType type, const Json& value) {
  if (value.is_null()) return true;
  switch (type) {
    case MemberType::Integer:
      return value.is_number_integer();
    case MemberType::Text:
      return value.is_string();
    case MemberType::Timestamp:
      return value.is_string() && isRfc3339(value.get_ref<const std::string&>());
    case MemberType::Double:
      return value.is_number();
    case MemberType::Boolean:
      return value.is_boolean();
  }
  return false;
}

std::string_view typeWord(MemberType type) {
  switch (type) {
    case MemberType::Integer:
      return "an integer";
    case MemberType::Text:
      return "text";
    case MemberType::Timestamp:
      return "an RFC 3339 date-time with a zone";
    case MemberType::Double:
      return "a number";
    case MemberType::Boolean:
      return "a boolean";
  }
  return "a value";
}

// The value of `source` under a name equal to `name` without regard to case, last one wins.
const Json* findMember(const Json& source, std::string_view name) {
  // Absent gives a null pointer, while a member set to null gives a pointer to a JSON null, and
  // callers treat the two differently. The pointer leads into `source` and lives no longer than
  // it. With {"email":"a","Email":"b"} the result is "b".
  const Json* found = nullptr;
  for (auto it = source.begin(); it != source.end(); ++it) {
    const std::string& key = it.key();
    // The sizes are compared first because strncasecmp looks at no more than the given length:
    // without that test "Phone" would match "PhoneNumber".
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
      found = &it.value();
  }
  return found;
}

// The .NET type names that checkBody puts in its conversion messages; typeWord serves the plainer
// messages of checkMembers.
std::string_view problemWord(MemberType type) {
  switch (type) {
    case MemberType::Integer:
      return "System.Int64";
    case MemberType::Text:
      return "System.String";
    case MemberType::Timestamp:
      return "System.DateTime";
    case MemberType::Double:
      return "System.Double";
    case MemberType::Boolean:
      return "System.Boolean";
  }
  return "System.Object";
}

// Stops at the first misfit in table order and lets absent members pass, unlike checkBody, which
// gathers a problem for each member at fault.
std::expected<void, std::string> checkMembers(std::span<const Member> members, const Json& source) {
  if (!source.is_object()) return std::unexpected("the body must be a JSON object");
  for (const Member& member : members) {
    const Json* value = findMember(source, member.name);
    if (value != nullptr && !fits(member.type, *value)) {
      return std::unexpected(fmt::format("'{}' must be {}", member.name, typeWord(member.type)));
    }
  }
  return {};
}

}  // namespace

std::span<const Member> customerMembers() { return kCustomer; }
std::span<const SchemaMember> createCustomerSchema() { return kCreateCustomer; }
std::span<const SchemaMember> updateCustomerSchema() { return kUpdateCustomer; }
std::span<const SchemaMember> createContactSchema() { return kCreateContact; }
std::span<const SchemaMember> updateContactSchema() { return kUpdateContact; }
std::span<const SchemaMember> setCustomValueSchema() { return kSetCustomValue; }

BodyProblems checkBody(std::span<const SchemaMember> schema, const Json& body) {
  // Returning here also protects the loop, since findMember reads keys and only an object has
  // them.
  if (!body.is_object()) return {{"$", "The JSON value could not be converted to the request object."}};
  BodyProblems problems;
  for (const SchemaMember& member : schema) {
    const Json* value = findMember(body, member.name);
    const std::string name(member.name);
    // Absent and null are settled first, so the checks below see a real value. `required` is
    // tested before `nullable`: {"Email":null} is reported as a required field, not as one that
    // may not be null.
    if (value == nullptr || value->is_null()) {
      if (member.required)
        problems.emplace_back(name, fmt::format("The {} field is required.", name));
      else if (value != nullptr && !member.nullable) {
        problems.emplace_back(name, fmt::format("The {} field may not be null.", name));
      }
      continue;
    }
    if (!fits(member.type, *value)) {
      // Conversion problems carry "$." before the name, the others the bare name.
      // {"CustomerID":"7"} gives the key "$.CustomerID" and a message naming System.Int64.
      problems.emplace_back("$." + name,
                            fmt::format("The JSON value could not be converted to {}. Path: $.{}",
                                        problemWord(member.type), name));
      continue;
    }
    // The length is counted in bytes of the stored text, not in characters.
    if (member.minLength > 0 && value->is_string() &&
        value->get_ref<const std::string&>().size() < member.minLength) {
      // An empty text in a required member reads as a missing one: {"Email":""} has size 0, below
      // 1, and gives "The Email field is required."
      problems.emplace_back(name, member.required
                                      ? fmt::format("The {} field is required.", name)
                                      : fmt::format("The field {} must be a string with a minimum length "
                                                    "of {}.",
                                                    name, member.minLength));
    }
  }
  return problems;
}

// Does no type check, so it belongs after a checkBody that found no problem.
// {"email":"x","Foo":1,"Phone":null} under the create contact table gives {"Email":"x"}.
Json schemaValues(std::span<const SchemaMember> schema, const Json& body) {
  Json values = Json::object();
  for (const SchemaMember& member : schema) {
    const Json* value = findMember(body, member.name);
    if (value != nullptr && !value->is_null()) values[std::string(member.name)] = *value;
  }
  return values;
}
std::span<const Member> contactMembers() { return kContact; }

std::expected<Json, std::string> canonicalRecord(std::span<const Member> members, const Json& source) {
  if (auto ok = checkMembers(members, source); !ok) return std::unexpected(ok.error());
  Json record = Json::object();
  for (const Member& member : members) {
    const Json* value = findMember(source, member.name);
    // A null in `source` stays null; only an absent member gets the empty value. From
    // {"CustomerName":"A"} a customer gets CustomerID 0, the zero time for both dates and "" for
    // its other texts.
    record[std::string(member.name)] = value != nullptr ? *value : emptyValue(member.type);
  }
  return record;
}

std::expected<void, std::string> mergeRecord(std::span<const Member> members, Json& record,
                                             const Json& changes) {
  // All of `changes` is checked before the first copy, which is what keeps `record` whole when a
  // later member doesn't fit.
  if (auto ok = checkMembers(members, changes); !ok) return ok;
  for (const Member& member : members) {
    const Json* value = findMember(changes, member.name);
    // Assigning to a member that is already there keeps its place, so a merged record holds its
    // table order.
    if (value != nullptr && !value->is_null()) record[std::string(member.name)] = *value;
  }
  return {};
}

// Looks the name up exactly, letter case included, so it suits records already named by a table
// rather than raw bodies. A value such as 1.0 isn't an integer and gives the fallback.
std::int64_t integerMember(const Json& record, std::string_view name, std::int64_t fallback) {
  const auto it = record.find(std::string(name));
  if (it == record.end() || !it->is_number_integer()) return fallback;
  return it->get<std::int64_t>();
}

// Absent, null and non-text all give "", so a caller can test for a usable text with empty()
// alone.
std::string textMember(const Json& record, std::string_view name) {
  const auto it = record.find(std::string(name));
  if (it == record.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace sandbox
