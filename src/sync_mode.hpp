// How a run decides what to write: every record, as the nightly job always has (full), or
// only what differs from what the services already hold, with the fewest requests (economy).
#pragma once

#include <optional>
#include <string_view>

namespace larkbridge {

enum class SyncMode { Full, Economy };

// The run's mode, from SYNC_MODE; set once by start-up.
inline SyncMode Mode = SyncMode::Full;

// "full" or empty: Full; "economy": Economy; anything else: nothing.
inline std::optional<SyncMode> parseSyncMode(std::string_view text) {
  if (text.empty() || text == "full") return SyncMode::Full;
  if (text == "economy") return SyncMode::Economy;
  return std::nullopt;
}

}  // namespace larkbridge
