// The checks read what a run reads, one item of each kind, and print no value of a
// setting: only names, counts and the scheme and host of addresses.
#include "startup/check.hpp"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "atera/probes.hpp"
#include "atera/settings.hpp"
#include "common/log.hpp"
#include "common/url.hpp"
#include "notifs/settings.hpp"
#include "notifs/webhook_format.hpp"
#include "salesforce/asset_fields.hpp"
#include "salesforce/client.hpp"
#include "salesforce/settings.hpp"
#include "startup/read_settings.hpp"
#include "startup/salesforce_login.hpp"

namespace larkbridge {
namespace {

// Warn names what still works but is retiring: it does not fail the check.
enum class Verdict { Pass, Fail, Skip, Warn };

struct CheckLines {
  std::FILE* out;
  int passed = 0;
  int failed = 0;
  int skipped = 0;
};

// Error texts may span lines (a Salesforce login error does): a check stays on one line.
std::string oneLine(std::string_view text) {
  std::string line;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!line.empty() && line.back() != ' ') line.push_back(' ');
    } else {
      line.push_back(c);
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

void report(CheckLines& lines, Verdict verdict, std::string_view name, std::string_view detail,
            std::string_view hint = {}) {
  std::string_view tag = "[ok]  ";
  if (verdict == Verdict::Fail) {
    tag = "[FAIL]";
    ++lines.failed;
  } else if (verdict == Verdict::Skip) {
    tag = "[skip]";
    ++lines.skipped;
  } else if (verdict == Verdict::Warn) {
    tag = "[warn]";
  } else {
    ++lines.passed;
  }
  std::string line = fmt::format("{} {}: {}", tag, name, oneLine(detail));
  if (verdict == Verdict::Fail && !hint.empty())
    fmt::format_to(std::back_inserter(line), " (hint: {})", hint);
  fmt::print(lines.out, "{}\n", line);
  std::fflush(lines.out);
}

std::string hostOf(std::string_view address) {
  return common::schemeAndHost(address).value_or("(no address)");
}

// --- Salesforce ---

bool salesforceSettingsComplete(const SalesforceCredentials& c) {
  if (salesforce::LoginURL.empty() || c.clientID.empty()) return false;
  if (c.auth == SalesforceAuth::ClientCredentials) return !c.clientSecret.empty();
  if (c.auth == SalesforceAuth::Jwt) return !c.user.empty() && c.privateKey != nullptr && !c.audience.empty();
  return !c.user.empty() && !c.password.empty() && !c.securityToken.empty();
}

std::string_view loginName(SalesforceAuth auth) {
  switch (auth) {
    case SalesforceAuth::ClientCredentials:
      return "client-credentials";
    case SalesforceAuth::Jwt:
      return "JWT bearer";
    case SalesforceAuth::Password:
      break;
  }
  return "password";
}

std::string_view loginHint(SalesforceAuth auth) {
  switch (auth) {
    case SalesforceAuth::ClientCredentials:
      return "check SALESFORCE_CLIENT_ID, SALESFORCE_CLIENT_SECRET, the app's run-as user and "
             "SALESFORCE_LOGIN_URL (the org's My Domain address)";
    case SalesforceAuth::Jwt:
      return "check SALESFORCE_CLIENT_ID (the app's consumer key), SALESFORCE_USER (pre-authorised on the "
             "app), the certificate uploaded to the app, SALESFORCE_LOGIN_URL and SALESFORCE_JWT_AUDIENCE";
    case SalesforceAuth::Password:
      break;
  }
  return "check SALESFORCE_USER, SALESFORCE_PWD, SALESFORCE_SECURITY_TOKEN (reset when the password "
         "changes), SALESFORCE_CLIENT_ID and SALESFORCE_LOGIN_URL (https://test.salesforce.com for a "
         "sandbox org)";
}

// The SOAP login() call is being retired by Salesforce: say so before it stops working.
// Runs of one tenant pair exclude each other only through one lock file: a relative one is
// another file for a run started elsewhere (the systemd unit, cron, by hand).
void warnIfRelativeLock(CheckLines& lines, const std::string& lockFile) {
  if (lockFile.empty() || lockFile.starts_with('/')) return;
  report(lines, Verdict::Warn, "lock",
         fmt::format("LOCK_FILE '{}' is relative to the working directory: a run started from another "
                     "directory, or by the systemd unit, takes another lock and may run beside this one; "
                     "name the unit's, /run/lock/larkbridge.lock (README: One run at a time)",
                     lockFile));
}

void warnIfRetiringLogin(CheckLines& lines, const SalesforceCredentials& c) {
  if (c.auth != SalesforceAuth::Password) return;
  report(lines, Verdict::Warn, "Salesforce login",
         "SALESFORCE_AUTH=password uses the SOAP login() call, which Salesforce retires in Summer '27 (it is "
         "already off in orgs created since Winter '26); move to SALESFORCE_AUTH=jwt or client_credentials "
         "with an External Client App (README: Salesforce login with a JWT)");
}

// A LOG_LEVEL that names no level silences a run's whole log, which nobody notices until a
// night goes wrong. The value is not echoed, like every other setting's.
void warnIfNoLogLevel(CheckLines& lines, bool unknownLogLevel) {
  if (!unknownLogLevel) return;
  report(lines, Verdict::Warn, "settings",
         "LOG_LEVEL names no level (debug, info, warn, error, fatal or disable): a run logs nothing");
}

// Logs in as a run does; true when the session is open.
bool checkSalesforceLogin(CheckLines& lines, const SalesforceCredentials& c) {
  constexpr std::string_view kName = "Salesforce login";
  if (!salesforceSettingsComplete(c)) {
    report(lines, Verdict::Skip, kName, "its settings are missing or invalid");
    return false;
  }
  const common::Status login = logInToSalesforce(c);
  if (!login) {
    const std::string refusal = refusalHint(c, login.error());
    report(lines, Verdict::Fail, kName, login.error().message(),
           !refusal.empty() ? refusal : loginHint(c.auth));
    return false;
  }
  report(lines, Verdict::Pass, kName,
         fmt::format("{} login accepted, instance {}", loginName(c.auth),
                     hostOf(salesforce::client->instanceURL())));
  return true;
}

// The fields the asset upsert sends that the describe answer does not list, and those it
// lists as not both creatable and editable, each list by name, separated by ", ".
struct UnwritableFields {
  std::string missing;
  std::string readOnly;
};

UnwritableFields unwritableFields(const nlohmann::json& described) {
  const auto flag = [](const nlohmann::json& object, const char* name) {
    return object.contains(name) && object[name].is_boolean() && object[name].get<bool>();
  };
  const auto append = [](std::string& list, std::string_view name) {
    if (!list.empty()) list += ", ";
    list += name;
  };
  UnwritableFields out;
  for (const salesforce::AssetField& sent : salesforce::kAssetFields) {
    const nlohmann::json* found = nullptr;
    for (const nlohmann::json& field : described) {
      if (field.is_object() && field.value("name", std::string()) == sent.name) found = &field;
    }
    if (found == nullptr) {
      append(out.missing, sent.name);
    } else if (!flag(*found, "createable") || !flag(*found, "updateable")) {
      append(out.readOnly, sent.name);
    }
  }
  return out;
}

// The asset upsert needs the object visible, creatable and editable, Device_Guid__c an
// external id, and every field it sends visible, creatable and editable: the object's
// describe call tells all of it without writing anything.
// With `deletes` (LEFTOVERS=clean), also whether the user may delete the records.
void checkAssetObject(CheckLines& lines, bool deletes) {
  constexpr std::string_view kName = "Salesforce Asset_Atera__c";
  constexpr std::string_view kRightsHint =
      "give the user read, create and edit on Asset_Atera__c and access to its fields (a permission set)";
  const quartzline::Client& session = *salesforce::client;
  auto answer = session.httpRequest("GET", session.makeURL("sobjects/Asset_Atera__c/describe"), std::nullopt);
  if (!answer) {
    report(lines, Verdict::Fail, kName, answer.error().message(), kRightsHint);
    return;
  }
  const nlohmann::json description = nlohmann::json::parse(*answer, nullptr, false);
  if (!description.is_object() || !description.contains("fields") || !description["fields"].is_array()) {
    report(lines, Verdict::Fail, kName, "the describe answer holds no list of fields",
           "check SALESFORCE_LOGIN_URL: the answer is not Salesforce's");
    return;
  }
  const auto flag = [](const nlohmann::json& object, const char* name) {
    return object.contains(name) && object[name].is_boolean() && object[name].get<bool>();
  };
  const nlohmann::json* key = nullptr;
  for (const nlohmann::json& field : description["fields"]) {
    if (field.is_object() && field.value("name", std::string()) == "Device_Guid__c") key = &field;
  }
  const UnwritableFields unwritable = unwritableFields(description["fields"]);
  if (key == nullptr) {
    report(lines, Verdict::Fail, kName, "Device_Guid__c is not visible to this user",
           "create the field, or give the user access to it");
  } else if (!flag(*key, "externalId")) {
    report(lines, Verdict::Fail, kName, "Device_Guid__c is not an external id",
           "tick \"External ID\" (and \"Unique\") on the field Device_Guid__c");
  } else if (!flag(description, "createable") || !flag(description, "updateable")) {
    report(lines, Verdict::Fail, kName, "this user may not create and edit Asset_Atera__c records",
           kRightsHint);
  } else if (!unwritable.missing.empty() || !unwritable.readOnly.empty()) {
    std::string detail;
    if (!unwritable.missing.empty()) detail = "fields missing or not visible: " + unwritable.missing;
    if (!unwritable.readOnly.empty()) {
      if (!detail.empty()) detail += "; ";
      detail += "fields this user may not both create and edit: " + unwritable.readOnly;
    }
    report(lines, Verdict::Fail, kName, detail,
           "create the fields, and give the user read and edit access to each (field-level security)");
  } else {
    report(lines, Verdict::Pass, kName, "visible, creatable and editable; Device_Guid__c is its external id");
  }
  if (!deletes) return;
  constexpr std::string_view kDeletion = "Salesforce Asset_Atera__c deletion";
  if (flag(description, "deletable")) {
    report(lines, Verdict::Pass, kDeletion, "this user may delete the assets left behind (LEFTOVERS=clean)");
  } else {
    report(lines, Verdict::Fail, kDeletion,
           "this user may not delete Asset_Atera__c records, which LEFTOVERS=clean does",
           "give the user Delete on Asset_Atera__c (the kit's permission set Larkbridge_Sync), or set "
           "LEFTOVERS=report");
  }
}

// What the run does about what the sync left behind, when the settings ask for it.
void reportLeftovers(CheckLines& lines, const Settings& settings) {
  if (settings.leftovers == LeftoversMode::Off) return;
  if (settings.leftovers == LeftoversMode::Report) {
    report(lines, Verdict::Pass, "leftovers",
           "report: what the sync left behind is told, nothing is deleted");
    return;
  }
  const std::string limit =
      !settings.leftoversMaxDelete ? std::string("the larger of 50 and 5 % of the assets Salesforce holds")
      : *settings.leftoversMaxDelete == 0 ? std::string("no limit")
                                          : fmt::format("at most {}", *settings.leftoversMaxDelete);
  report(lines, Verdict::Pass, "leftovers",
         fmt::format("clean: the assets of devices gone from Atera are deleted from Salesforce ({} a run); "
                     "Atera is never changed",
                     limit));
}

// The org's API allowance as its answers report it: near the end of the day's calls, a run
// would be refused part way through.
void checkAPIUsage(CheckLines& lines) {
  constexpr std::string_view kName = "Salesforce allowance";
  const auto usage = salesforce::LastAPIUsage();
  if (!usage || usage->limit <= 0) {
    report(lines, Verdict::Skip, kName, "Salesforce reported no API usage");
    return;
  }
  const std::string text = fmt::format("Salesforce API usage {}/{}", usage->used, usage->limit);
  // Above 95 %: a run of a few thousand calls would not fit in what is left.
  if (usage->used * 100 > usage->limit * 95) {
    report(lines, Verdict::Fail, kName, fmt::format("{}, above 95 % of the org's daily allowance", text),
           "wait for the rolling 24 hours to free calls, use SYNC_MODE=economy, or raise the org's limit");
    return;
  }
  report(lines, Verdict::Pass, kName, text);
}

// --- Atera ---

constexpr std::string_view kAteraHint =
    "check ATERA_TOKEN (an API key whose user may read customers, contacts, custom values and agents) and "
    "ATERA_API_URL";

// The probe's answer, or its failure reported under `name`: a refused request with
// `requestHint`, an answer that is not Atera's with `answerHint`.
template <class T>
std::optional<T> probed(
    CheckLines& lines, std::string_view name, common::Result<T> probe,
    std::string_view requestHint = kAteraHint,
    std::string_view answerHint = "check ATERA_API_URL: the answer is not an Atera listing") {
  if (probe) return std::move(*probe);
  const bool notAtera = probe.error().is(atera::ErrUnexpectedAnswer);
  report(lines, Verdict::Fail, name, probe.error().message(), notAtera ? answerHint : requestHint);
  return std::nullopt;
}

// A key that expires unnoticed stops the nightly sync: its date, a warning a month ahead, a
// failure once it is past. Only a JWT key carries a date.
void checkAteraKeyExpiry(CheckLines& lines) {
  const auto expiry = atera::keyExpiry(atera::Token);
  if (!expiry) return;
  constexpr std::string_view kName = "Atera key";
  const std::string date = expiry->formatDate();
  const auto left = expiry->since(common::Timestamp::now());
  const auto days = std::chrono::duration_cast<std::chrono::days>(left).count();
  if (left.count() <= 0) {
    report(lines, Verdict::Fail, kName, fmt::format("expired on {}", date),
           "make a new key in Atera (Admin, API) and put it in ATERA_TOKEN");
  } else if (days < atera::kKeyExpiryCheckDays) {
    const std::string when =
        days == 0 ? "within a day" : fmt::format("in {} day{}", days, days == 1 ? "" : "s");
    report(lines, Verdict::Warn, kName,
           fmt::format("expires on {}, {}: make the next key before it (docs/atera.md)", date, when));
  } else {
    report(lines, Verdict::Pass, kName, fmt::format("expires on {}", date));
  }
}

void checkAtera(CheckLines& lines) {
  if (atera::Token.empty() || atera::BaseURL.empty()) {
    for (std::string_view name :
         {"Atera customers", "Atera contacts", "Atera custom values", "Atera agents"}) {
      report(lines, Verdict::Skip, name, "its settings are missing or invalid");
    }
    return;
  }
  const auto customers = probed(lines, "Atera customers", atera::ProbeCustomers());
  if (customers) {
    report(
        lines, Verdict::Pass, "Atera customers",
        fmt::format("key accepted at {}, {} customers", hostOf(atera::BaseURL), customers->TotalItemCount));
  }
  const auto contacts = probed(lines, "Atera contacts", atera::ProbeContacts());
  if (contacts)
    report(lines, Verdict::Pass, "Atera contacts", fmt::format("{} contacts", contacts->TotalItemCount));

  constexpr std::string_view kCustomValues = "Atera custom values";
  if (!contacts || contacts->Items.empty()) {
    report(lines, Verdict::Skip, kCustomValues, "no contact to read the field SalesforceID of");
  } else if (probed(
                 lines, kCustomValues, atera::ProbeLink(contacts->Items.front().EndUserID),
                 "create the contact custom field \"SalesforceID\" in Atera, and check ATERA_TOKEN's rights",
                 "check ATERA_API_URL: the answer is not Atera's")) {
    report(lines, Verdict::Pass, kCustomValues, "the contact field SalesforceID is readable");
  }

  constexpr std::string_view kAgents = "Atera agents";
  if (!customers || customers->Items.empty()) {
    report(lines, Verdict::Skip, kAgents, "no customer to list the agents of");
  } else if (probed(lines, kAgents, atera::ProbeAgents(customers->Items.front().CustomerID))) {
    report(lines, Verdict::Pass, kAgents, "the agents of a customer are readable");
  }
}

// --- Teams ---

void checkTeams(CheckLines& lines) {
  constexpr std::string_view kName = "Teams webhook";
  if (notifs::URL.empty()) {
    report(lines, Verdict::Skip, kName, "its settings are missing or invalid");
    return;
  }
  const auto parsed = common::parseURL(notifs::URL);
  if (!common::isHttpAddress(notifs::URL) || !parsed) {
    report(lines, Verdict::Fail, kName, "TEAMS_URL is not an http or https address",
           "copy the whole address the workflow's trigger shows");
    return;
  }
  if (parsed->path.empty() || parsed->path == "/") {
    report(lines, Verdict::Fail, kName, fmt::format("{} has no path", hostOf(notifs::URL)),
           "copy the whole address the workflow's trigger shows, path and query included");
    return;
  }
  const notifs::WebhookFormat format = notifs::resolveWebhookFormat(notifs::TeamsWebhookFormat, notifs::URL);
  const bool workflows = format == notifs::WebhookFormat::Workflows;
  const bool detected = notifs::TeamsWebhookFormat == notifs::WebhookFormat::Auto;
  report(lines, Verdict::Pass, kName,
         fmt::format("{}, the {} message ({}); nothing posted", hostOf(notifs::URL),
                     workflows ? "Workflows (Adaptive Card)" : "legacy connector",
                     detected ? "detected from the host" : "set by TEAMS_WEBHOOK_FORMAT"));
  if (!workflows) {
    report(
        lines, Verdict::Warn, kName,
        "Microsoft retired the Office 365 connectors in 2026: make a Workflows webhook for the channel, put "
        "its address in TEAMS_URL and leave TEAMS_WEBHOOK_FORMAT unset (README: Teams webhook)");
  }
}

}  // namespace

int check(std::FILE* out) {
  CheckLines lines{out};
  const ReadSettings settings = readSettings();
  useServiceSettings(settings.settings);
  if (settings.problems.empty()) {
    // The reads in flight depend on the mode when unset: the check says which number holds.
    report(lines, Verdict::Pass, "settings",
           fmt::format(
               "every setting is present and valid; Atera reads in flight at once: {} (ATERA_CONCURRENCY)",
               settings.settings.atera.concurrency));
  }
  for (const std::string& problem : settings.problems) {
    report(lines, Verdict::Fail, "settings", problem,
           "set it in the environment or in .env (larkbridge --help)");
  }
  // The checks' lines say what the log would; only a debug log is kept beside them.
  if (common::log::level() != common::log::Level::Debug) common::log::setLevel(common::log::Level::Disable);

  warnIfNoLogLevel(lines, settings.unknownLogLevel);
  warnIfRelativeLock(lines, settings.settings.lockFile);
  warnIfRetiringLogin(lines, settings.settings.credentials);
  reportLeftovers(lines, settings.settings);
  if (checkSalesforceLogin(lines, settings.settings.credentials)) {
    checkAssetObject(lines, settings.settings.leftovers == LeftoversMode::Clean);
    checkAPIUsage(lines);
  } else {
    report(lines, Verdict::Skip, "Salesforce Asset_Atera__c", "no Salesforce session");
    report(lines, Verdict::Skip, "Salesforce allowance", "no Salesforce session");
  }
  checkAteraKeyExpiry(lines);
  checkAtera(lines);
  checkTeams(lines);
  fmt::print(out, "larkbridge --check: {} passed, {} failed, {} skipped\n", lines.passed, lines.failed,
             lines.skipped);
  return lines.failed == 0 ? 0 : 1;
}

}  // namespace larkbridge
