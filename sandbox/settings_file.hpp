// A larkbridge settings file for this sandbox (--print-env): its address and its own
// credentials, so that larkbridge --check and --dry-run by hand need nothing more.
#pragma once

#include <expected>
#include <string>

#include "sandbox/options.hpp"

namespace sandbox {

// The settings file for the sandbox the options describe, listening on `port`: the client-
// credentials login (the password and JWT logins as comments), the Workflows webhook, and
// the Atera key with the header --atera-auth takes. Values are written so that the settings
// file's rules give them back as they are; a value those rules cannot carry (a line break,
// a single quote) is an error naming its option.
std::expected<std::string, std::string> settingsFile(const Options& options, int port);

}  // namespace sandbox
