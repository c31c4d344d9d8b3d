// The settings part of start-up: the settings file, the log level and format, and every
// setting a run or --check reads, in a fixed order.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/timestamp.hpp"
#include "settings.hpp"

namespace larkbridge {

// The moment the run started, noted before the settings file is read; the run's report
// and its closing "Ended in" line measure from it.
inline common::Timestamp start;

// A time-limit setting's value: whole or decimal seconds (at most three decimals, below a
// billion seconds); empty or 0 is no limit (zero). Nothing when the text is none of these.
std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text);

// The variable's value; defaultValue when it is unset or empty; and when that is empty
// too, the fatal "Environment variable '<keyName>' is not set" ends the process (while
// checkSettings runs, the message is collected and the empty text returned).
std::string checkEnv(std::string_view keyName, std::string_view defaultValue);

// Notes `start`, loads ".env" into the environment (variables already set win), sets the
// log level from LOG_LEVEL, stores the Atera key, the Teams address, the two service
// addresses and the request time limit in their namespaces, and the rest in `settings`, as
// each is read (so that a fatal end midway still finds the summary paths). Ends the process
// on a missing setting or an invalid one.
void readSettings(Settings& settings);
Settings readSettings();

// The settings as --check reads them: every problem that would end a run is collected, in
// the order a run would meet them, and reading goes on. Settings with a problem are left
// empty.
struct CheckedSettings {
  Settings settings;
  std::vector<std::string> problems;
};
CheckedSettings checkSettings();

}  // namespace larkbridge
