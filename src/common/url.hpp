// Addresses: scheme and host, and percent-escaping of query components and path segments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace common {

struct ParsedURL {
  std::string scheme;    // lower-cased, empty when the address has none
  std::string userinfo;  // without the "@"
  std::string host;      // with its port when the address gives one ("example.com:8443")
  std::string path;      // as written, with its leading "/"
  std::string query;     // without the "?"
  std::string fragment;  // without the "#"
};

// Parses an absolute or relative address. Fails on control characters, a blank or an
// invalid percent-escape in the host, or a port that is not decimal digits.
// The empty text parses as an empty address.
Result<ParsedURL> parseURL(std::string_view address);

// "scheme://host" of an address (port kept; userinfo, path, query and fragment dropped),
// or nothing when it does not parse. Used wherever an address is shown without its secrets.
std::optional<std::string> schemeAndHost(std::string_view address);

// Query component escaping: A-Za-z0-9 - _ . ~ stay, a blank becomes "+", every other byte %XX.
std::string queryEscape(std::string_view text);
// Path segment escaping: A-Za-z0-9 - _ . ~ stay, every other byte %XX (upper-case hex); and
// "." and ".." become "%2E" and "%2E%2E", so that they stay one segment of data instead of
// naming this or the parent folder.
std::string pathSegmentEscape(std::string_view text);

// True when the address parses with the scheme http or https and a non-empty host.
bool isHttpAddress(std::string_view address);
// An https address, or an http one whose host is this machine's loopback ("localhost",
// 127.0.0.0/8, "[::1]"): where a secret may go, in clear only without leaving the machine.
bool isSecureOrLoopbackAddress(std::string_view address);

}  // namespace common
