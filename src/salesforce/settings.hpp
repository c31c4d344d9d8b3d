// The Salesforce side's settings: written once by start-up, only read afterwards.
#pragma once

#include <string>

namespace salesforce {

// The login base address (production by default; a sandbox org or My Domain has its own).
inline std::string LoginURL = "https://login.salesforce.com";

}  // namespace salesforce
