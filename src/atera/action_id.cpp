/*
 * Reads a signed 64-bit number from decimal text or a JSON value, and looks up a member of a JSON
 * answer by name. Bad numbers come back as failed results that quote the input.
 */
#include "atera/action_id.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

namespace atera {

common::Result<std::int64_t> parseDecimal(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes a minus but no plus, so the plus is removed here. The moved start then shows
  // that a sign was already read, which refuses "+-5" but lets "-5" through.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.starts_with('-') && digits.data() != text.data()) {
    return common::fail("parsing \"{}\": invalid syntax", text);
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Syntax is judged before range: twenty nines followed by "x" are invalid syntax, and without
  // the "x" out of range.
  if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size()) {
    return common::fail("parsing \"{}\": invalid syntax", text);
  }
  if (ec == std::errc::result_out_of_range) {
    return common::fail("parsing \"{}\": value out of range", text);
  }
  return value;
}

common::Result<std::int64_t> actionNumber(const nlohmann::ordered_json& value) {
  if (value.is_string()) return parseDecimal(value.get_ref<const std::string&>());
  if (value.is_number_integer()) {
    // 9223372036854775808 fits only the unsigned form and would turn negative if converted.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return common::fail("parsing \"{}\": value out of range", value.dump());
    }
    return value.get<std::int64_t>();
  }
  return common::fail("parsing {}: not a decimal integer", value.dump());
}

const nlohmann::ordered_json* answerMember(const nlohmann::ordered_json& answer, std::string_view name) {
  if (!answer.is_object()) return nullptr;
  // An exact match wins even when a key differing only in case comes earlier. The pointer refers
  // into `answer` and lasts no longer than it.
  if (auto exact = answer.find(name); exact != answer.end()) return &*exact;
  for (auto it = answer.begin(); it != answer.end(); ++it) {
    const std::string& key = it.key();
    if (std::ranges::equal(
            key, name, [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); })) {
      return &it.value();
    }
  }
  return nullptr;
}

}  // namespace atera
