/*
 * Writes the text of a settings file that points larkbridge at this sandbox. settingsFile fills
 * tables of name, value and originating option, and passes each entry through written, which
 * refuses it, writes it bare or quotes it. The client-credentials lines are active, while the
 * password and JWT alternatives follow commented out, since they set SALESFORCE_AUTH again. The
 * first value that cannot be written ends the work with an error, so a partial file is never
 * returned.
 */
#include "sandbox/settings_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace sandbox {
namespace {

// Characters a value keeps unquoted: nothing the settings file's rules read as a quote, a
// comment, a reference, an escape or surrounding blanks.
bool plain(std::string_view value) {
  // An allow-list: a blank, "#", "$", a backslash or any non-ASCII byte makes the value quoted. An
  // empty value counts as plain.
  return std::ranges::all_of(value, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("@._:/+,=%-?&").find(c) != std::string_view::npos;
  });
}

// One option's value as a settings line, single-quoted (taken literally) unless it is plain.
struct Line {
  std::string_view name;
  std::string_view value;
  // Empty for fixed values, which contain nothing that written refuses.
  std::string_view option;  // the sandbox option the value comes from, for the error
};

std::expected<std::string, std::string> written(const Line& line, std::string_view prefix = "") {
  // Checked before quoting, because nothing can be escaped inside single quotes: a quote in the
  // value would end it early.
  const bool unwritable = std::ranges::any_of(
      line.value, [](char c) { return c == '\'' || c == '\n' || c == '\r' || c == '\0'; });
  if (unwritable) {
    return std::unexpected(
        fmt::format("--print-env: the value of {} holds a single quote or a line break, which a settings "
                    "file cannot carry",
                    line.option));
  }
  // With the name TEAMS_URL and no prefix, a value a/b gives TEAMS_URL=a/b, while "a b" gives
  // TEAMS_URL='a b'.
  if (plain(line.value)) return fmt::format("{}{}={}\n", prefix, line.name, line.value);
  return fmt::format("{}{}='{}'\n", prefix, line.name, line.value);
}

}  // namespace

std::expected<std::string, std::string> settingsFile(const Options& o, int port) {
  const std::string address = fmt::format("http://127.0.0.1:{}", port);
  std::string text = fmt::format(
      "# larkbridge settings for the larkbridge-sandbox listening on {0} (its own test\n"
      "# credentials, nothing real): larkbridge --check, larkbridge --dry-run, larkbridge.\n",
      address);
  // Appends one finished line to the text, or leaves the text as it was and hands the error back.
  const auto add = [&text](const Line& line,
                           std::string_view prefix = "") -> std::expected<void, std::string> {
    auto settingLine = written(line, prefix);
    if (!settingLine) return std::unexpected(settingLine.error());
    text += *settingLine;
    return {};
  };
  // Kept in a named string because the table below stores only a view of it; a temporary would be
  // gone before the loop reads it.
  const std::string ateraURL = address + "/api/v3/";
  const std::string teamsURL =
      address + "/workflows/sandbox/triggers/manual/paths/invoke?api-version=1&sig=sandbox";
  // The header the sandbox takes: with only one, it is named, whatever the key looks like.
  const std::string_view ateraAuth = o.ateraAuth == "either" ? "" : std::string_view(o.ateraAuth);
  const Line active[] = {
      {"ATERA_API_URL", ateraURL, "--port"},
      {"ATERA_TOKEN", o.ateraKey, "--atera-key"},
      {"ATERA_AUTH", ateraAuth, "--atera-auth"},
      {"SALESFORCE_LOGIN_URL", address, "--port"},
      {"SALESFORCE_AUTH", "client_credentials", ""},
      {"SALESFORCE_CLIENT_ID", o.salesforceClientId, "--sf-client-id"},
      {"SALESFORCE_CLIENT_SECRET", o.salesforceClientSecret, "--sf-client-secret"},
      {"TEAMS_URL", teamsURL, "--port"},
      {"TEAMS_WEBHOOK_FORMAT", "workflows", ""},
  };
  for (const Line& line : active) {
    // An empty value leaves its line out entirely, which is how "either" results in no ATERA_AUTH
    // line.
    if (line.value.empty()) continue;
    if (auto added = add(line); !added) return std::unexpected(added.error());
  }
  text +=
      "# The password login (the SOAP login() call, which Salesforce retires) in place of\n"
      "# SALESFORCE_AUTH and SALESFORCE_CLIENT_SECRET:\n";
  const Line password[] = {
      {"SALESFORCE_AUTH", "password", ""},
      {"SALESFORCE_USER", o.salesforceUser, "--sf-user"},
      {"SALESFORCE_PWD", o.salesforcePassword, "--sf-password"},
      {"SALESFORCE_SECURITY_TOKEN", o.salesforceToken, "--sf-token"},
  };
  for (const Line& line : password) {
    // Empty values are kept here, so a missing token still shows as "#SALESFORCE_SECURITY_TOKEN=".
    // The refusal applies to commented lines too: a line break in a value would put its remainder
    // outside the comment.
    if (auto added = add(line, "#"); !added) return std::unexpected(added.error());
  }
  // Offered only when a certificate is configured. The key path is a placeholder for the user to
  // replace, since the option names the certificate and not its key.
  if (!o.salesforceJwtCert.empty()) {
    text += "# The JWT bearer login, with the key of the certificate --sf-jwt-cert names:\n";
    const Line jwt[] = {
        {"SALESFORCE_AUTH", "jwt", ""},
        {"SALESFORCE_USER", o.salesforceUser, "--sf-user"},
        {"SALESFORCE_PRIVATE_KEY_FILE", "/path/to/the.key", ""},
        {"SALESFORCE_JWT_AUDIENCE", o.salesforceJwtAudience, "--sf-jwt-audience"},
    };
    for (const Line& line : jwt) {
      if (auto added = add(line, "#"); !added) return std::unexpected(added.error());
    }
  }
  return text;
}

}  // namespace sandbox
