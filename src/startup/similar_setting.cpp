// Damerau-Levenshtein in its restricted form (optimal string alignment): a swap of two
// neighbouring letters is the commonest slip of a typist and counts as one edit.
#include "startup/similar_setting.hpp"

#include <algorithm>
#include <vector>

#include "common/ascii.hpp"
#include "startup/setting_names.hpp"

namespace larkbridge {
namespace {

constexpr std::size_t kMostEdits = 2;

}  // namespace

std::size_t editDistance(std::string_view a, std::string_view b) {
  const std::string x = common::asciiLowered(a);
  const std::string y = common::asciiLowered(b);
  const std::size_t width = y.size() + 1;
  // Three rows of the table: two before the current one, for the swaps.
  std::vector<std::size_t> before(width);
  std::vector<std::size_t> previous(width);
  std::vector<std::size_t> current(width);
  for (std::size_t j = 0; j < width; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j < width; ++j) {
      const std::size_t changed = x[i - 1] == y[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + changed});
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[y.size()];
}

std::optional<std::string> similarSetting(std::string_view name) {
  const std::vector<std::string> names = settingFileNames();
  if (std::ranges::find(names, name) != names.end()) return std::nullopt;
  std::optional<std::string> nearest;
  std::size_t nearestEdits = kMostEdits + 1;
  for (const std::string& setting : names) {
    const std::size_t edits = editDistance(name, setting);
    if (edits < nearestEdits) {
      nearest = setting;
      nearestEdits = edits;
    }
  }
  return nearest;
}

}  // namespace larkbridge
