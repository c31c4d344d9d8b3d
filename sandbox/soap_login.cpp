#include "sandbox/soap_login.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>

#include "sandbox/service_answers.hpp"

namespace sandbox {

namespace {

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<std::string> xmlUnescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::size_t semi = text.find(';', i);
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view entity = text.substr(i + 1, semi - i - 1);
    if (entity == "amp")
      out += '&';
    else if (entity == "lt")
      out += '<';
    else if (entity == "gt")
      out += '>';
    else if (entity == "quot")
      out += '"';
    else if (entity == "apos")
      out += '\'';
    else if (entity.size() > 1 && entity[0] == '#') {
      const bool hex = entity[1] == 'x' || entity[1] == 'X';
      const std::string digits(entity.substr(hex ? 2 : 1));
      if (digits.empty()) return std::nullopt;
      std::size_t used = 0;
      unsigned long cp = 0;
      try {
        cp = std::stoul(digits, &used, hex ? 16 : 10);
      } catch (...) {
        return std::nullopt;
      }
      if (used != digits.size() || cp > 0x10FFFF) return std::nullopt;
      appendUtf8(out, static_cast<std::uint32_t>(cp));
    } else {
      return std::nullopt;
    }
    i = semi;
  }
  return out;
}

// The text of the first element whose local name is `localName`, from its start tag to the
// matching end tag.
std::optional<std::string> elementText(std::string_view xml, std::string_view localName) {
  std::size_t at = 0;
  while ((at = xml.find('<', at)) != std::string_view::npos) {
    std::size_t nameEnd = at + 1;
    while (nameEnd < xml.size() && isNameChar(xml[nameEnd])) ++nameEnd;
    const std::string_view qualified = xml.substr(at + 1, nameEnd - at - 1);
    const std::size_t colon = qualified.rfind(':');
    const std::string_view local = colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    if (local != localName) {
      ++at;
      continue;
    }
    const std::size_t tagEnd = xml.find('>', nameEnd);
    if (tagEnd == std::string_view::npos) return std::nullopt;
    if (xml[tagEnd - 1] == '/') return std::string();  // <n1:password/>
    const std::string closing = "</" + std::string(qualified);
    const std::size_t close = xml.find(closing, tagEnd + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return xmlUnescape(xml.substr(tagEnd + 1, close - tagEnd - 1));
  }
  return std::nullopt;
}

}  // namespace

std::optional<LoginRequest> readLoginRequest(std::string_view body) {
  if (!elementText(body, "Envelope") || !elementText(body, "login")) return std::nullopt;
  auto username = elementText(body, "username");
  auto password = elementText(body, "password");
  if (!username || !password) return std::nullopt;
  return LoginRequest{std::move(*username), std::move(*password)};
}

std::string loginResponseXml(const LoginAnswer& a) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns=\"urn:partner.soap.sforce.com\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<soapenv:Body><loginResponse><result>"
      "<metadataServerUrl>{0}</metadataServerUrl>"
      "<passwordExpired>false</passwordExpired>"
      "<sandbox>true</sandbox>"
      "<serverUrl>{0}</serverUrl>"
      "<sessionId>{1}</sessionId>"
      "<userId>{2}</userId>"
      "<userInfo>"
      "<accessibilityMode>false</accessibilityMode>"
      "<chatterExternal>false</chatterExternal>"
      "<currencySymbol>€</currencySymbol>"
      "<orgAttachmentFileSizeLimit>5242880</orgAttachmentFileSizeLimit>"
      "<orgDefaultCurrencyIsoCode>EUR</orgDefaultCurrencyIsoCode>"
      "<orgDefaultCurrencyLocale>fr_FR</orgDefaultCurrencyLocale>"
      "<orgDisallowHtmlAttachments>false</orgDisallowHtmlAttachments>"
      "<orgHasPersonAccounts>false</orgHasPersonAccounts>"
      "<organizationId>{3}</organizationId>"
      "<organizationMultiCurrency>false</organizationMultiCurrency>"
      "<organizationName>Larkbridge Sandbox</organizationName>"
      "<profileId>00eSANDBOX00000001</profileId>"
      "<roleId xsi:nil=\"true\"/>"
      "<sessionSecondsValid>7200</sessionSecondsValid>"
      "<userDefaultCurrencyIsoCode xsi:nil=\"true\"/>"
      "<userEmail>{4}</userEmail>"
      "<userFullName>{5}</userFullName>"
      "<userId>{2}</userId>"
      "<userLanguage>fr</userLanguage>"
      "<userLocale>fr_FR</userLocale>"
      "<userName>{6}</userName>"
      "<userTimeZone>Europe/Paris</userTimeZone>"
      "<userType>Standard</userType>"
      "<userUiSkin>Theme3</userUiSkin>"
      "</userInfo>"
      "</result></loginResponse></soapenv:Body></soapenv:Envelope>",
      xmlEscape(a.serverUrl), xmlEscape(a.sessionId), xmlEscape(a.userId), xmlEscape(a.organizationId),
      xmlEscape(a.userEmail), xmlEscape(a.userFullName), xmlEscape(a.userName));
}

}  // namespace sandbox
