// Secrets are looked for as written in the places they travel (a form or a query, a path,
// XML, JSON), since an answer that echoes a request shows them in that form. Every
// occurrence of every secret is found in the original text first and the covered stretches
// are merged, so overlapping secrets leave no piece of either behind and a replacement is
// never searched again.
#include "common/redact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "common/ascii.hpp"
#include "common/url.hpp"
#include "common/xml_escape.hpp"

namespace common {
namespace {

// The parts of an address longer than this that look like keys are secrets of their own.
constexpr std::size_t kKeyLikeSize = 8;

enum class JsonStyle { Plain, HtmlSafe, SlashEscaped };

std::string jsonEscape(std::string_view text, JsonStyle style) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || (style == JsonStyle::HtmlSafe && (c == '<' || c == '>' || c == '&'))) {
      out += fmt::format("\\u{:04x}", c);
    } else if (style == JsonStyle::SlashEscaped && c == '/') {
      out += "\\/";
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%2F" -> "/", and in a query "+" -> " "; a malformed escape stays as written.
std::string percentDecoded(std::string_view text, bool plusIsBlank) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else if (plusIsBlank && text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool hasDigit(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The run's secrets. Written at start-up and at each login, read by every thread that logs.
struct Registry {
  std::shared_mutex mutex;
  Redactor secrets;
};

Registry& registry() {
  static Registry shared;
  return shared;
}

}  // namespace

void Redactor::addExact(std::string_view text, std::size_t minimumSize) {
  if (text.empty() || text.size() < minimumSize) return;
  // Longest first; equal lengths in any order.
  const auto at = std::ranges::lower_bound(secrets_, text.size(), std::ranges::greater{}, &std::string::size);
  for (auto it = at; it != secrets_.end() && it->size() == text.size(); ++it) {
    if (*it == text) return;
  }
  secrets_.insert(at, std::string(text));
}

void Redactor::addSecret(std::string_view secret) {
  if (secret.empty()) return;
  // A service trims the blanks around a header's value, so the trimmed form is what it
  // knows and may echo.
  const std::string_view trimmed = common::trimmed(secret, " \t\r\n");
  if (!trimmed.empty() && trimmed.size() != secret.size()) addForms(trimmed);
  addForms(secret);
}

void Redactor::addForms(std::string_view secret) {
  addExact(secret);
  addExact(queryEscape(secret));
  addExact(pathSegmentEscape(secret));
  addExact(xmlEscape(secret, XmlQuotes::Numeric));
  addExact(xmlEscape(secret, XmlQuotes::Named));
  for (JsonStyle style : {JsonStyle::Plain, JsonStyle::HtmlSafe, JsonStyle::SlashEscaped}) {
    addExact(jsonEscape(secret, style));
  }
}

void Redactor::addSecretAddress(std::string_view address) {
  if (address.empty()) return;
  const std::size_t schemeEnd = address.find("://");
  if (schemeEnd == std::string_view::npos) {
    // Nothing tells the host from the rest: all of it is secret.
    addSecret(address);
    return;
  }
  const std::size_t authorityStart = schemeEnd + 3;
  std::size_t authorityEnd = address.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = address.size();
  const std::string_view authority = address.substr(authorityStart, authorityEnd - authorityStart);
  const std::size_t at = authority.rfind('@');
  const std::string_view tail = address.substr(authorityEnd);
  const std::size_t fragmentStart = std::min(tail.find('#'), tail.size());
  const std::size_t queryStart = std::min(tail.find('?'), fragmentStart);
  const std::string_view path = tail.substr(0, queryStart);
  const std::string_view query =
      queryStart < fragmentStart ? tail.substr(queryStart + 1, fragmentStart - queryStart - 1) : "";
  const std::string_view fragment = fragmentStart < tail.size() ? tail.substr(fragmentStart + 1) : "";

  // A single character ("/", "?") would garble every text it meets and hides nothing.
  auto addPart = [this](std::string_view part) {
    if (part.size() >= 2) addSecret(part);
  };
  if (at != std::string_view::npos) addPart(authority.substr(0, at));
  addPart(tail);
  if (path != "/") addPart(path);
  addPart(query);
  addPart(fragment);
  for (std::string_view parameter : split(query, '&')) {
    const std::size_t equals = parameter.find('=');
    const std::string_view value =
        equals == std::string_view::npos ? parameter : parameter.substr(equals + 1);
    if (value.size() >= kKeyLikeSize) {
      addSecret(value);
      addSecret(percentDecoded(value, true));
    }
  }
  for (std::string_view segment : split(path, '/')) {
    if (segment.size() >= kKeyLikeSize && hasDigit(segment)) {
      addSecret(segment);
      addSecret(percentDecoded(segment, false));
    }
  }
}

void Redactor::addHeaderValue(std::string_view value) {
  value = trimmed(value);
  if (value.size() >= 2) addSecret(value);
  for (std::string_view word : split(value, ' ')) {
    if (word.size() >= kKeyLikeSize) addSecret(word);
  }
}

std::string Redactor::apply(std::string_view text) const { return applyAll(text, {this}); }

std::string Redactor::applyAll(std::string_view text, const std::vector<const Redactor*>& sets) {
  std::vector<std::pair<std::size_t, std::size_t>> covered;  // [begin, end) in `text`
  for (const Redactor* set : sets) {
    for (const std::string& secret : set->secrets_) {
      for (std::size_t at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + 1)) {
        covered.emplace_back(at, at + secret.size());
      }
    }
  }
  if (covered.empty()) return std::string(text);
  std::ranges::sort(covered);
  std::string out;
  out.reserve(text.size());
  std::size_t written = 0;
  for (std::size_t i = 0; i < covered.size();) {
    const std::size_t begin = covered[i].first;
    std::size_t end = covered[i].second;
    // Stretches that overlap or touch become one.
    for (++i; i < covered.size() && covered[i].first <= end; ++i) end = std::max(end, covered[i].second);
    out.append(text.substr(written, begin - written));
    out.append(kRedacted);
    written = end;
  }
  out.append(text.substr(written));
  return out;
}

void addSecret(std::string_view secret) {
  if (secret.empty()) return;
  Registry& shared = registry();
  std::unique_lock lock(shared.mutex);
  shared.secrets.addSecret(secret);
}

void addSecretAddress(std::string_view address) {
  if (address.empty()) return;
  Registry& shared = registry();
  std::unique_lock lock(shared.mutex);
  shared.secrets.addSecretAddress(address);
}

std::string redact(std::string_view text) {
  Registry& shared = registry();
  std::shared_lock lock(shared.mutex);
  return shared.secrets.apply(text);
}

std::string redact(std::string_view text, const Redactor& extra) {
  Registry& shared = registry();
  std::shared_lock lock(shared.mutex);
  return Redactor::applyAll(text, {&shared.secrets, &extra});
}

void forgetSecrets() {
  Registry& shared = registry();
  std::unique_lock lock(shared.mutex);
  shared.secrets = Redactor();
}

}  // namespace common
