// How a run decides what to write: every record, as the nightly job always has (full), or
// only what differs from what the services already hold, with the fewest requests (economy).
#pragma once

#include <optional>
#include <string_view>

namespace larkbridge {

enum class SyncMode { Full, Economy };

// "full" or empty: Full; "economy": Economy; anything else: nothing.
inline std::optional<SyncMode> parseSyncMode(std::string_view text) {
  if (text.empty() || text == "full") return SyncMode::Full;
  if (text == "economy") return SyncMode::Economy;
  return std::nullopt;
}

}  // namespace larkbridge
