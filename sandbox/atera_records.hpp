// The Atera customer and contact objects as the fake Atera keeps them: every member in
// Atera's order, read from request bodies without regard to the letter case of names.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sandbox {

using Json = nlohmann::ordered_json;

enum class MemberType { Integer, Text, Timestamp, Double, Boolean };

struct Member {
  std::string_view name;
  MemberType type;
};

std::span<const Member> customerMembers();
std::span<const Member> contactMembers();

// A member of a request body schema of Atera's published API (its OpenAPI description):
// the JSON type it takes, whether null is allowed, whether it must be there, and the
// shortest text it takes.
struct SchemaMember {
  std::string_view name;
  MemberType type;
  bool nullable = true;
  bool required = false;
  std::size_t minLength = 0;
};

// The request bodies of the endpoints larkbridge uses: CreateCustomerRequest,
// UpdateCustomerRequest, CreateContactRequest, UpdateContactRequest, SetCustomValueRequest.
std::span<const SchemaMember> createCustomerSchema();
std::span<const SchemaMember> updateCustomerSchema();
std::span<const SchemaMember> createContactSchema();
std::span<const SchemaMember> updateContactSchema();
std::span<const SchemaMember> setCustomValueSchema();

// What keeps a body from fitting its schema, by member name (as the schema spells it), in
// the schema's order; "$" for the body as a whole. Empty when it fits. Members the schema
// does not list are ignored, as Atera ignores them. Names match without regard to case.
using BodyProblems = std::vector<std::pair<std::string, std::string>>;
BodyProblems checkBody(std::span<const SchemaMember> schema, const Json& body);

// The members of `body` that the schema lists and that are not null, named as the schema
// names them.
Json schemaValues(std::span<const SchemaMember> schema, const Json& body);

// A record with every member of `members` in order: values from `source` where it has them
// (null kept as null), the empty value of the member's type otherwise. The error names a
// member whose JSON type does not fit.
std::expected<Json, std::string> canonicalRecord(std::span<const Member> members, const Json& source);

// Copies into `record` the members that `changes` carries (a null leaves the value as it
// was); `record` is untouched when the error names a member that does not fit.
std::expected<void, std::string> mergeRecord(std::span<const Member> members, Json& record,
                                             const Json& changes);

// The integer member `name` of a record, or `fallback` when it is absent or not an integer.
std::int64_t integerMember(const Json& record, std::string_view name, std::int64_t fallback = 0);
std::string textMember(const Json& record, std::string_view name);

}  // namespace sandbox
