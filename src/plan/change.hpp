// What one write would change in a record: for each field, its value held now and the value
// the write sends, both as shown to an operator.
#pragma once

#include <string>
#include <vector>

namespace plan {

struct FieldChange {
  std::string field;
  std::string before;  // empty for a record that does not exist yet
  std::string after;
  bool operator==(const FieldChange&) const = default;
};

// Empty when the write would change nothing.
using Changes = std::vector<FieldChange>;

}  // namespace plan
