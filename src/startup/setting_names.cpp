#include "startup/setting_names.hpp"

#include <fmt/format.h>

namespace larkbridge {

std::vector<std::string> settingFileNames() {
  std::vector<std::string> names;
  for (const SettingEntry& entry : kSettings) {
    names.emplace_back(entry.name);
    if (entry.secret) names.push_back(fmt::format("{}_FILE", entry.name));
  }
  return names;
}

}  // namespace larkbridge
