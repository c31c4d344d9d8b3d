// The one place that takes secrets out of text before it is shown.
//
// The run's secrets (the Atera key, the Salesforce password, security token and session id,
// the client secret and access token, the webhook's path and query) are registered as they
// become known: by start-up as it reads the settings, and by the Salesforce session at each
// successful login. Every text that comes from outside (a service's answer, curl's error
// text) passes through redact() before it reaches the log, a diagnostic line, an error text
// or the report; the log and the diagnostic lines also pass every line through it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common {

inline constexpr std::string_view kRedacted = "[redacted]";

// A set of secrets and what replaces them. Each occurrence of a secret in a text becomes
// "[redacted]"; occurrences that overlap or touch become one "[redacted]", so a longer
// secret that holds a shorter one is taken out whole. An empty secret redacts nothing.
class Redactor {
 public:
  // The secret as it is and as it is written in a query, a path, XML text and JSON text; the
  // same for the secret without the blanks around it, when it has any.
  void addSecret(std::string_view secret);
  // An address whose user part, path, query and fragment are secret: each of them, the
  // path and query together, and each query value and path segment that looks like a key
  // (eight characters or more; path segments only with a digit). Scheme and host stay.
  // Split by hand, so that an address that does not parse is covered too.
  void addSecretAddress(std::string_view address);
  // A request header's value: the whole value and each word of eight characters or more
  // ("Bearer <session>").
  void addHeaderValue(std::string_view value);

  bool empty() const { return secrets_.empty(); }
  std::string apply(std::string_view text) const;

  // The text with the secrets of every given set taken out, in one pass.
  static std::string applyAll(std::string_view text, const std::vector<const Redactor*>& sets);

 private:
  void addForms(std::string_view secret);
  void addExact(std::string_view text, std::size_t minimumSize = 1);

  std::vector<std::string> secrets_;  // unique, longest first
};

// Registers a secret of the run, from any thread; an empty one is ignored.
void addSecret(std::string_view secret);
// Registers an address of the run whose path and query are secret (the webhook address).
void addSecretAddress(std::string_view address);

// The text with every secret of the run taken out; safe to call from several threads.
std::string redact(std::string_view text);
// The same, with the secrets of `extra` (those of one request) taken out too.
std::string redact(std::string_view text, const Redactor& extra);

// Forgets every registered secret. For tests, which register secrets of their own.
void forgetSecrets();

}  // namespace common
