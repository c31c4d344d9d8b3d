// The sandbox's command line.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace sandbox {

struct Options {
  int port = 0;  // 0: any free port
  std::string portFile;
  std::string dataFile;
  std::string generate;
  std::string dataTime;  // RFC 3339: the moment the demo or generated times count back from
  double latencyMs = 0;
  std::string stateFile;
  std::string faultsFile;
  std::string ateraRate;        // "N/SECONDS": Atera's quota; empty for none
  std::string flaky;            // "PERCENT[:SEED]": requests answered 503; empty for none
  std::string salesforceUsage;  // "USED/LIMIT": the org's API usage at the start and its allowance, enforced
  // The form of the Sforce-Limit-Info values, "{used}" and "{limit}" standing for the numbers;
  // empty: "api-usage={used}/{limit}".
  std::string salesforceLimitInfo;
  bool quiet = false;
  bool verbose = false;
  bool dumpData = false;
  bool printEnv = false;  // once listening, a larkbridge settings file for it on standard output
  bool help = false;
  int threads = 64;
  std::int64_t pageSize = 2000;
  std::string ateraKey = "sandbox-atera-key";
  std::string ateraAuth = "either";  // bearer, x-api-key or either
  std::string salesforceUser = "demo@larkbridge.example";
  std::string salesforcePassword = "sandbox-password";
  std::string salesforceToken = "sandbox-token";
  std::string salesforceClientId = "larkbridge-demo";
  std::string salesforceClientSecret = "sandbox-client-secret";
  // What the user may do with Asset_Atera__c fields, as its describe answer tells:
  // "NAME:hidden" (not in the answer) or "NAME:readonly" (not creatable nor editable), by commas.
  std::string salesforceFieldAccess;
  std::string salesforceKit;      // a setup kit's folder; empty: the kit built in
  std::string salesforceJwtCert;  // the PEM certificate of the JWT bearer flow; empty: not offered
  std::string salesforceJwtAudience = "https://login.salesforce.com";
};

// Reads "--name value" and "--name=value" forms; the error names the option at fault.
std::expected<Options, std::string> parseOptions(std::span<char* const> args);
std::string usageText();

// "USED/LIMIT" of --sf-api-usage: whole numbers, LIMIT above 0.
std::optional<std::pair<std::int64_t, std::int64_t>> parseUsage(std::string_view text);

}  // namespace sandbox
