// A name in the settings file that is no setting may be one mistyped: the setting it
// resembles, so that start-up can say which one was meant.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace larkbridge {

// The setting (or secret's NAME_FILE) within two edits of `name` (an edit: a letter added,
// dropped, changed, or two neighbours swapped; letter case ignored), the nearest first and,
// between equals, the first listed. Nothing when `name` is a setting itself or none is near.
// A name differing from a setting only in case resembles it: the environment's names are
// case-sensitive.
std::optional<std::string> similarSetting(std::string_view name);

// The edits between two texts as similarSetting counts them (case ignored).
std::size_t editDistance(std::string_view a, std::string_view b);

}  // namespace larkbridge
