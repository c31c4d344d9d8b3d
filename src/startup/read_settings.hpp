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
#include "startup/setting_names.hpp"

namespace larkbridge {

// The moment the run started, noted before the settings file is read; the run's report
// and its closing "Ended in" line measure from it.
inline common::Timestamp start;

// A time-limit setting's value: whole or decimal seconds (at most three decimals, below a
// billion seconds); empty or 0 is no limit (zero). Nothing when the text is none of these.
std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text);

// Every setting and what is wrong with them: notes `start`, loads ".env" into the environment
// (variables already set win), sets the log level and format from LOG_LEVEL and LOG_FORMAT,
// registers each secret with the redaction as it is read, then reads each setting in a fixed
// order. Each problem that would end a run is kept, in the order a run would meet them, and
// reading goes on; a setting with a problem is left empty. A run ends on the first problem;
// --check lists them all.
struct ReadSettings {
  Settings settings;
  std::vector<std::string> problems;
  bool unknownLogLevel = false;  // LOG_LEVEL names no level: the log is silent
};
ReadSettings readSettings();

// The settings file a run reads: under systemd's LoadCredential=env:..., the credential "env"
// ($CREDENTIALS_DIRECTORY/env, so that the service needs no access to where the operator keeps
// it), else ".env" in the working directory.
std::string settingsFilePath();
// Applies that file to the environment as a run does (variables already set win), logging
// nothing; a file that is missing or cannot be used applies nothing.
void applySettingsFileQuietly();
// The setting's value in the environment; empty when unset.
std::string settingValue(SettingName name);

// Gives each service its settings, once: the Atera client, Teams, the Salesforce login
// address and the HTTP layer's limits.
void useServiceSettings(const Settings& settings);

}  // namespace larkbridge
