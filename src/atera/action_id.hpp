// The number an Atera write answers with: "ActionID" in the published Result object
// ({"ActionID":"<id>"}) of a creation or an update.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "common/error.hpp"

namespace atera {

// Decimal digits with an optional sign, nothing else, within the signed 64-bit range.
// Errors read like "parsing \"x\": invalid syntax".
common::Result<std::int64_t> parseDecimal(std::string_view text);

// The number in an "ActionID" value: text holding a decimal integer, or a JSON integer.
common::Result<std::int64_t> actionNumber(const nlohmann::ordered_json& value);

// The member of an answer object named `name` without regard to letter case (an exact match
// preferred), or nullptr when the answer is no object or has none.
const nlohmann::ordered_json* answerMember(const nlohmann::ordered_json& answer, std::string_view name);

}  // namespace atera
