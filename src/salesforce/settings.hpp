// The Salesforce side's settings: written once by start-up, only read afterwards.
#pragma once

#include <string>
#include <utility>

namespace salesforce {

// The login base address (production by default; a sandbox org or My Domain has its own).
inline std::string LoginURL = "https://login.salesforce.com";

// Sets it, once, before the login.
inline void useSettings(std::string loginURL) { LoginURL = std::move(loginURL); }

}  // namespace salesforce
