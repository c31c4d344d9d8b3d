// The "%+v" printed form of a record: "{Name:value Name:value}".
//
// Members in declared order under their member names, separated by single blanks; text as
// it is; integers in decimal; floats in the shortest form, in exponent form ("1e+06",
// "1.5e-05") when the exponent is below -4 or at least 6 (Go's %v); booleans as true/false;
// timestamps in their printed form (Timestamp::printed); lists as "[a b]"; nested records
// by the same rule.
#pragma once

#include <string>

#include "common/json/fields.hpp"

namespace common::json {

template <class T>
std::string printed(const T& value);

// A float as Go's %v prints it.
std::string printedDouble(double value);

}  // namespace common::json

#include "common/json/printer_impl.hpp"
