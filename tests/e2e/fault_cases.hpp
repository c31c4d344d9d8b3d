// The fault scenarios of the end-to-end tests: every fault mode of the sandbox on every
// endpoint larkbridge calls, with what a run must show for it. Shared by the fault tests and
// the secret scan, so both cover exactly the same runs.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// What a spoiled answer on one endpoint does to a run.
enum class Effect {
  None,               // nothing: a late answer, or a body that is never read
  Fatal,              // the fatal message, exit 1, nothing written anywhere
  CustomerError,      // CustomersErrors is 1, the run goes on
  ContactError,       // ContactsErrors is 1, the run goes on
  LinkWarning,        // one warning naming the contact, which is left out of the Atera list
  ContactQueryError,  // one error line for the account's contact query, the run goes on
  AgentsError,        // one error line for the customer's agent listing, the run goes on
  AssetError,         // AssetsErrors is 1 with its "failed upsert for" line, the run goes on
  ReportRefused,      // "Failed sending report to teams", exit 0
  SessionRenewed,     // a single 401 INVALID_SESSION_ID: one new login, the request again, nothing lost
};

struct FaultCase {
  std::string name;                      // a test name: letters, digits, underscores
  std::string mode;                      // the sandbox's mode: "status", "close", ...
  nlohmann::json rule;                   // the one sandbox fault rule in force
  std::vector<std::string> sandboxArgs;  // extra sandbox options
  Effect effect = Effect::None;
  std::string fatalMessage;  // Fatal: how the fatal line begins
  bool bodySpoiled = false;  // the answer arrived whole with a body of the wrong kind
};

// Test names and failure messages show the case by its name and rule.
inline void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name << " " << c.rule.dump(); }

namespace detail {

struct Endpoint {
  const char* label;
  const char* kind;
  const char* match;  // "" for every request of the kind
  int count;          // 0 for every matching request
  Effect failure;     // what a failed answer does
  const char* fatalMessage;
  bool bodyIgnored;  // the answer's body is never read: only the status and transport count
  std::vector<std::string> sandboxArgs;
};

struct Mode {
  const char* label;
  nlohmann::json rule;  // the rule's mode members
};

// A device of the demo data that the run creates in Salesforce (not stale, no asset yet):
// its upsert is answered with a body, so every body fault reaches the program.
inline constexpr const char* kCreatedDevice = "bd44f194-7eb2-4252-b12b-e3b0d46e7a11";

inline const std::vector<Endpoint>& endpoints() {
  using E = Effect;
  // clang-format off
  static const std::vector<Endpoint> table = {
      {"login", "sf.login", "", 0, E::Fatal,
       "Failed login to salesforce : connexion impossible à salesforce :", false, {}},
      {"customers_list", "atera.customers.list", "", 0, E::Fatal, "Failed to get customers from atera : ", false, {}},
      {"contacts_list", "atera.contacts.list", "", 0, E::Fatal, "Failed to get contacts from atera : ", false, {}},
      {"accounts_query", "sf.query", "FROM+Account+WHERE", 0, E::Fatal,
       "Failed to get accounts from salesforce : ", false, {}},
      // The accounts are read before any contact query, so the first next page is theirs.
      {"accounts_next_page", "sf.query.next", "", 1, E::Fatal,
       "Failed to get accounts from salesforce : ", false, {"--page-size", "2"}},
      {"customer_create", "atera.customers.create", "", 1, E::CustomerError, "", false, {}},
      {"customer_update", "atera.customers.update", "", 1, E::CustomerError, "", false, {}},
      {"contact_create", "atera.contacts.create", "", 1, E::ContactError, "", false, {}},
      {"contact_update", "atera.contacts.update", "", 1, E::ContactError, "", false, {}},
      {"link_write", "atera.link.write", "", 1, E::ContactError, "", true, {}},
      {"link_read", "atera.link.read", "", 1, E::LinkWarning, "", false, {}},
      {"contact_query", "sf.query", "FROM+Contact", 1, E::ContactQueryError, "", false, {}},
      {"agents_list", "atera.agents.list", "", 1, E::AgentsError, "", false, {}},
      {"upsert", "sf.upsert", kCreatedDevice, 1, E::AssetError, "", false, {}},
      {"report", "teams.post", "", 0, E::ReportRefused, "", false, {}},
  };
  // clang-format on
  return table;
}

inline const std::vector<Mode>& modes() {
  static const std::vector<Mode> table = {
      {"status_401", {{"mode", "status"}, {"status", 401}}},
      {"status_429", {{"mode", "status"}, {"status", 429}}},
      {"status_500", {{"mode", "status"}, {"status", 500}}},
      {"status_503", {{"mode", "status"}, {"status", 503}}},
      // A refusal that repeats the request, its address and credential headers included.
      {"echo_400", {{"mode", "echo"}, {"status", 400}}},
      {"malformed", {{"mode", "malformed"}}},
      {"truncated", {{"mode", "truncated"}}},
      {"wrong_shape", {{"mode", "wrong-shape"}}},
      {"close", {{"mode", "close"}}},
      // A late answer: the request is held until the test has seen it held, then answered.
      // The count of one keeps the run from waiting on every request of the endpoint.
      {"held", {{"mode", "hold"}, {"count", 1}}},
  };
  return table;
}

// Modes that deliver a whole answer with a success status but a body of the wrong kind.
inline bool spoilsOnlyTheBody(const nlohmann::json& rule) {
  const std::string mode = rule["mode"];
  return mode == "malformed" || mode == "truncated" || mode == "wrong-shape";
}

}  // namespace detail

// Every endpoint with every mode.
inline std::vector<FaultCase> faultCases() {
  std::vector<FaultCase> cases;
  for (const detail::Endpoint& endpoint : detail::endpoints()) {
    for (const detail::Mode& mode : detail::modes()) {
      FaultCase c;
      c.name = std::string(endpoint.label) + "_" + mode.label;
      c.mode = mode.rule["mode"];
      c.rule = mode.rule;
      c.rule["endpoint"] = endpoint.kind;
      if (*endpoint.match != '\0') c.rule["match"] = endpoint.match;
      if (endpoint.count > 0 && !c.rule.contains("count")) c.rule["count"] = endpoint.count;
      c.sandboxArgs = endpoint.sandboxArgs;
      c.bodySpoiled = detail::spoilsOnlyTheBody(mode.rule);
      const bool harmless = c.mode == "hold" || (endpoint.bodyIgnored && c.bodySpoiled);
      c.effect = harmless ? Effect::None : endpoint.failure;
      // Salesforce's 401 says the session expired: a new login and the request again mend one.
      const bool salesforceRest =
          std::string_view(endpoint.kind).starts_with("sf.") && std::string_view(endpoint.kind) != "sf.login";
      if (salesforceRest && c.mode == "status" && mode.rule["status"] == 401 && endpoint.count == 1) {
        c.effect = Effect::SessionRenewed;
      }
      if (c.effect == Effect::Fatal) c.fatalMessage = endpoint.fatalMessage;
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

}  // namespace e2e
