#include "common/url.hpp"

#include <algorithm>
#include <cctype>

#include "common/ascii.hpp"

namespace common {
namespace {

// Error texts never quote the address: its path and query may hold secrets (a webhook
// key, a session id), and callers show an address only as scheme and host.
Error invalidAddress(std::string_view reason) { return Error::make("invalid address: {}", reason); }

bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(unsigned char c) { return std::isxdigit(c) != 0; }
bool isUnreserved(unsigned char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '_' || c == '.' || c == '~';
}
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

int hexValue(unsigned char c) {
  if (isDigit(c)) return c - '0';
  return std::tolower(c) - 'a' + 10;
}

std::string lowerCased(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Splits "scheme:rest". No scheme when the text does not start with a letter followed by
// letters, digits, "+", "-" or "." up to a ":"; a ":" in first place is an error.
Result<std::pair<std::string_view, std::string_view>> splitScheme(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair{std::string_view(), text};
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail(invalidAddress("missing protocol scheme"));
      return std::pair{text.substr(0, i), text.substr(i + 1)};
    }
    break;
  }
  return std::pair{std::string_view(), text};
}

// Every "%" must start a two-digit hexadecimal escape.
bool escapesValid(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !isHex(static_cast<unsigned char>(text[i + 1])) ||
        !isHex(static_cast<unsigned char>(text[i + 2]))) {
      return false;
    }
    i += 2;
  }
  return true;
}

// Characters a host may hold besides letters, digits and bytes from 0x80 on.
bool isHostPunctuation(unsigned char c) {
  static constexpr std::string_view kAllowed = "-_.~!$&'()*+,;=:[]<>\"";
  return kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

// Decodes the host's escapes. Only escapes of non-ASCII bytes (and "%25", a zone's "%")
// are allowed, so an escape cannot smuggle in a character the host may not hold.
Result<std::string> unescapeHost(std::string_view host) {
  std::string out;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const auto c = static_cast<unsigned char>(host[i]);
    if (c == '%') {
      if (i + 2 >= host.size() || !isHex(static_cast<unsigned char>(host[i + 1])) ||
          !isHex(static_cast<unsigned char>(host[i + 2]))) {
        return fail(invalidAddress("invalid escape in host"));
      }
      const int value = hexValue(static_cast<unsigned char>(host[i + 1])) * 16 +
                        hexValue(static_cast<unsigned char>(host[i + 2]));
      if (value < 0x80 && value != '%') return fail(invalidAddress("invalid escape in host"));
      out.push_back(static_cast<char>(value));
      i += 2;
      continue;
    }
    if (c < 0x80 && !isAlpha(c) && !isDigit(c) && !isHostPunctuation(c)) {
      return fail(Error::make("invalid address: invalid character \"{}\" in host name",
                              std::string(1, static_cast<char>(c))));
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// ":digits" or nothing.
bool portValid(std::string_view colonPort) {
  if (colonPort.empty()) return true;
  if (colonPort[0] != ':') return false;
  return std::all_of(colonPort.begin() + 1, colonPort.end(),
                     [](char c) { return isDigit(static_cast<unsigned char>(c)); });
}

Result<std::string> parseHost(std::string_view host) {
  std::string_view colonPort;
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return fail(invalidAddress("missing ']' in host"));
    colonPort = host.substr(close + 1);
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    colonPort = host.substr(colon);
  }
  if (!portValid(colonPort)) return fail(invalidAddress("invalid port after host"));
  return unescapeHost(host);
}

bool userinfoValid(std::string_view userinfo) {
  static constexpr std::string_view kAllowed = "-._:~!$&'()*+,;=%@";
  return std::all_of(userinfo.begin(), userinfo.end(),
                     [](char ch) {
                       const auto c = static_cast<unsigned char>(ch);
                       return isAlpha(c) || isDigit(c) || kAllowed.find(ch) != std::string_view::npos;
                     }) &&
         escapesValid(userinfo);
}

// "user:pass@host:port" into userinfo and host.
Status parseAuthority(std::string_view authority, ParsedURL& url) {
  const std::size_t at = authority.rfind('@');
  std::string_view host = authority;
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    if (!userinfoValid(userinfo)) return fail(invalidAddress("invalid userinfo"));
    url.userinfo = std::string(userinfo);
    host = authority.substr(at + 1);
  }
  auto parsed = parseHost(host);
  if (!parsed) return fail(parsed.error());
  url.host = std::move(*parsed);
  return {};
}

std::string percentEscape(std::string_view text, bool blankAsPlus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ' && blankAsPlus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

}  // namespace

Result<ParsedURL> parseURL(std::string_view address) {
  if (std::any_of(address.begin(), address.end(),
                  [](char c) { return isControl(static_cast<unsigned char>(c)); })) {
    return fail(invalidAddress("invalid control character in URL"));
  }
  ParsedURL url;
  std::string_view rest = address;
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
    if (!escapesValid(url.fragment)) return fail(invalidAddress("invalid escape in fragment"));
  }
  auto scheme = splitScheme(rest);
  if (!scheme) return fail(scheme.error());
  url.scheme = lowerCased(scheme->first);
  rest = scheme->second;
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (!rest.starts_with('/')) {
    // "mailto:someone": an opaque address, kept whole as its path.
    if (!url.scheme.empty()) {
      url.path = std::string(rest);
      return url;
    }
    // Without a scheme, "a:b/c" would read as a scheme on the next parse.
    const std::string_view firstSegment = rest.substr(0, rest.find('/'));
    if (firstSegment.find(':') != std::string_view::npos) {
      return fail(invalidAddress("first path segment in URL cannot contain colon"));
    }
  }
  if (rest.starts_with("//") && (!url.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto status = parseAuthority(authority, url); !status) return fail(status.error());
  }
  if (!escapesValid(rest)) return fail(invalidAddress("invalid escape in path"));
  url.path = std::string(rest);
  return url;
}

std::optional<std::string> schemeAndHost(std::string_view address) {
  auto url = parseURL(address);
  if (!url) return std::nullopt;
  return url->scheme + "://" + url->host;
}

std::string queryEscape(std::string_view text) { return percentEscape(text, true); }

std::string pathSegmentEscape(std::string_view text) {
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return percentEscape(text, false);
}

bool isHttpAddress(std::string_view address) {
  auto url = parseURL(address);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return false;
  // A port alone ("http://:8080") names no host to reach.
  std::string_view name = url->host;
  if (!name.starts_with('[')) name = name.substr(0, name.rfind(':'));
  return !name.empty();
}

bool isSecureOrLoopbackAddress(std::string_view address) {
  if (!isHttpAddress(address)) return false;
  const auto url = parseURL(address);
  if (url->scheme == "https") return true;
  std::string_view host = url->host;
  if (host.starts_with('[')) return host.substr(0, host.find(']') + 1) == "[::1]";
  host = host.substr(0, host.rfind(':'));
  if (asciiLowered(host) == "localhost") return true;
  // 127.0.0.0/8 in dotted form: four decimal parts, the first 127.
  if (!host.starts_with("127.")) return false;
  int parts = 2;  // "127" and the one after its dot
  for (std::size_t i = 4; i < host.size(); ++i) {
    if (host[i] == '.') {
      if (host[i - 1] == '.' || ++parts > 4) return false;
    } else if (host[i] < '0' || host[i] > '9') {
      return false;
    }
  }
  return parts == 4 && !host.ends_with('.');
}

}  // namespace common
