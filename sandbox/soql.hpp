// The part of SOQL the fake Salesforce understands:
//   SELECT field, field, ... FROM Object [WHERE field = 'literal']
// with keywords in any letter case and string literals with backslash escapes.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

struct SoqlCondition {
  std::string field;
  std::string value;  // the literal with its escapes resolved
};

struct SoqlQuery {
  std::vector<std::string> fields;  // as written in the query
  std::string object;
  std::optional<SoqlCondition> condition;
};

// The error says what the parser did not understand, in Salesforce's manner.
std::expected<SoqlQuery, std::string> parseSoql(std::string_view text);

}  // namespace sandbox
