#include "sandbox/options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "sandbox/quota.hpp"
#include "sandbox/time_text.hpp"

namespace sandbox {

namespace {

template <typename T>
std::expected<T, std::string> number(std::string_view name, const std::string& text, T low, T high) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::unexpected(fmt::format("{} needs a number from {} to {}, not '{}'", name, low, high, text));
  }
  return value;
}

using Setter = std::function<std::expected<void, std::string>(Options&, const std::string&)>;

template <typename T>
Setter numberInto(T Options::*member, std::string_view name, T low, T high) {
  return [=](Options& o, const std::string& text) -> std::expected<void, std::string> {
    auto value = number<T>(name, text, low, high);
    if (!value) return std::unexpected(value.error());
    o.*member = *value;
    return {};
  };
}

Setter textInto(std::string Options::*member) {
  return [=](Options& o, const std::string& text) -> std::expected<void, std::string> {
    o.*member = text;
    return {};
  };
}

const std::map<std::string, Setter, std::less<>>& valueOptions() {
  static const std::map<std::string, Setter, std::less<>> options = {
      {"--port", numberInto(&Options::port, "--port", 0, 65535)},
      {"--port-file", textInto(&Options::portFile)},
      {"--data", textInto(&Options::dataFile)},
      {"--generate", textInto(&Options::generate)},
      {"--data-time",
       [](Options& o, const std::string& text) -> std::expected<void, std::string> {
         if (!parseDateTime(text))
           return std::unexpected(fmt::format("--data-time needs an RFC 3339 date-time, not '{}'", text));
         o.dataTime = text;
         return {};
       }},
      {"--latency-ms", numberInto(&Options::latencyMs, "--latency-ms", 0.0, 600000.0)},
      {"--state-file", textInto(&Options::stateFile)},
      {"--faults", textInto(&Options::faultsFile)},
      {"--atera-rate",
       [](Options& o, const std::string& text) -> std::expected<void, std::string> {
         if (auto rate = parseRate(text); !rate) return std::unexpected(rate.error());
         o.ateraRate = text;
         return {};
       }},
      {"--flaky",
       [](Options& o, const std::string& text) -> std::expected<void, std::string> {
         if (auto flaky = parseFlaky(text); !flaky) return std::unexpected(flaky.error());
         o.flaky = text;
         return {};
       }},
      {"--sf-api-usage",
       [](Options& o, const std::string& text) -> std::expected<void, std::string> {
         if (!parseUsage(text)) {
           return std::unexpected(
               fmt::format("--sf-api-usage needs USED/LIMIT, whole numbers with LIMIT above 0 (such as "
                           "14210/15000), not '{}'",
                           text));
         }
         o.salesforceUsage = text;
         return {};
       }},
      {"--sf-limit-info",
       [](Options& o, const std::string& text) -> std::expected<void, std::string> {
         const bool control =
             std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
         if (text.empty() || control) {
           return std::unexpected(
               "--sf-limit-info needs a header value on one line, such as "
               "'api-usage={used}/{limit}; per-app-api-usage=17/250(appName=larkbridge)'");
         }
         o.salesforceLimitInfo = text;
         return {};
       }},
      {"--threads", numberInto(&Options::threads, "--threads", 16, 1024)},
      {"--page-size", numberInto<std::int64_t>(&Options::pageSize, "--page-size", 1, 100000)},
      {"--atera-key", textInto(&Options::ateraKey)},
      {"--atera-auth",
       [](Options& o, const std::string& text) -> std::expected<void, std::string> {
         if (text != "bearer" && text != "x-api-key" && text != "either") {
           return std::unexpected(
               fmt::format("--atera-auth needs bearer, x-api-key or either, not '{}'", text));
         }
         o.ateraAuth = text;
         return {};
       }},
      {"--sf-user", textInto(&Options::salesforceUser)},
      {"--sf-password", textInto(&Options::salesforcePassword)},
      {"--sf-token", textInto(&Options::salesforceToken)},
      {"--sf-client-id", textInto(&Options::salesforceClientId)},
      {"--sf-client-secret", textInto(&Options::salesforceClientSecret)},
      {"--sf-field-access", textInto(&Options::salesforceFieldAccess)},
      {"--sf-kit", textInto(&Options::salesforceKit)},
      {"--sf-jwt-cert", textInto(&Options::salesforceJwtCert)},
      {"--sf-jwt-audience", textInto(&Options::salesforceJwtAudience)},
  };
  return options;
}

const std::map<std::string, bool Options::*, std::less<>>& flagOptions() {
  static const std::map<std::string, bool Options::*, std::less<>> flags = {
      {"--quiet", &Options::quiet},        {"--verbose", &Options::verbose},
      {"--dump-data", &Options::dumpData}, {"--print-env", &Options::printEnv},
      {"--help", &Options::help},          {"-h", &Options::help},
  };
  return flags;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> parseUsage(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::int64_t used = -1;
  std::int64_t limit = 0;
  const auto whole = [](std::string_view part, std::int64_t& value) {
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    return !part.empty() && ec == std::errc() && end == part.data() + part.size();
  };
  if (!whole(text.substr(0, slash), used) || !whole(text.substr(slash + 1), limit) || used < 0 ||
      limit <= 0) {
    return std::nullopt;
  }
  return std::pair{used, limit};
}

std::expected<Options, std::string> parseOptions(std::span<char* const> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inlineValue;
    if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg.resize(eq);
    }
    if (const auto flag = flagOptions().find(arg); flag != flagOptions().end() && !inlineValue) {
      options.*(flag->second) = true;
      continue;
    }
    const auto setter = valueOptions().find(arg);
    if (setter == valueOptions().end()) return std::unexpected(fmt::format("unknown option '{}'", arg));
    if (!inlineValue) {
      if (i + 1 == args.size()) return std::unexpected(fmt::format("{} needs a value", arg));
      inlineValue = args[++i];
    }
    if (auto ok = setter->second(options, *inlineValue); !ok) return std::unexpected(ok.error());
  }
  if (!options.dataFile.empty() && !options.generate.empty()) {
    return std::unexpected("--data and --generate cannot be used together");
  }
  return options;
}

std::string usageText() {
  return R"(Usage: larkbridge-sandbox [options]

Fake Atera, Salesforce and Teams services on 127.0.0.1 for trying larkbridge.

  --port N               port to listen on (default 0: a free port)
  --port-file PATH       write the port number there once listening
  --data FILE            load the data set from a JSON file
  --generate SHAPE       generate a data set, e.g.
                         accounts=200,linked=100,contacts=10,linkedContacts=5,devices=50,stale=10
  --data-time TIME       count the demo or generated set's times back from TIME (RFC 3339)
                         instead of the start, so two sandboxes hold the same set
  --dump-data            print the data set (default, --data or --generate) and exit
  --print-env            once listening, print a larkbridge settings file for this sandbox
                         (its address, its credentials) on standard output, and everything
                         else on standard error: larkbridge-sandbox --print-env > .env
  --latency-ms X         wait X milliseconds in every service request
  --page-size N          Salesforce query page size (default 2000)
  --faults FILE          fault rules to start with (JSON list)
  --atera-rate N/SECONDS at most N Atera requests per window of SECONDS, then 429 with
                         Retry-After to the window's end (nothing applied)
  --flaky PERCENT[:SEED] that share of the requests to every service answered 503 (nothing
                         applied), the same requests for the same seed (default 1)
  --sf-api-usage U/L     the org's API usage at the start and its daily allowance: once it is
                         spent, REST requests get 403 REQUEST_LIMIT_EXCEEDED (default: calls
                         counted against 15000, never refused)
  --sf-limit-info FORM   the Sforce-Limit-Info value of the REST answers, {used} and {limit}
                         standing for the usage and the allowance (default
                         api-usage={used}/{limit}), e.g. 'api-usage={used}/{limit};
                         per-app-api-usage=17/250(appName=larkbridge)'
  --state-file PATH      write the final state there when stopping
  --threads N            worker threads (default 64, at least 16)
  --quiet                print neither the cards nor the summary
  --verbose              print one line per request
  --atera-key KEY        API key expected by Atera (default sandbox-atera-key)
  --atera-auth HOW       where Atera takes the key: bearer (Authorization: Bearer,
                         as the published API), x-api-key, or either (default)
  --sf-user NAME         Salesforce user name (default demo@larkbridge.example)
  --sf-password TEXT     Salesforce password (default sandbox-password)
  --sf-token TEXT        Salesforce security token (default sandbox-token)
  --sf-client-id ID      OAuth client id (default larkbridge-demo)
  --sf-client-secret S   OAuth client secret (default sandbox-client-secret)
  --sf-field-access L    Asset_Atera__c fields the user cannot see or write, as the
                         describe answer shows them: NAME:hidden or NAME:readonly, by commas
  --sf-kit DIR           a copy of the Salesforce setup kit (the folder holding
                         sfdx-project.json) whose Asset_Atera__c the describe answer and
                         the writes follow (default: the kit built in)
  --sf-jwt-cert FILE     the app's certificate (PEM): the token endpoint takes JWT bearer
                         assertions signed by its key (default: the flow is not offered)
  --sf-jwt-audience URL  the audience assertions must name (default
                         https://login.salesforce.com)
)";
}

}  // namespace sandbox
