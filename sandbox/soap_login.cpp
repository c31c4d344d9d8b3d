/*
 * Reads the credentials out of a SOAP login envelope and writes the envelope that answers it.
 * Reading parses the body with pugixml and finds elements by local name, so the client may choose
 * its namespace prefixes freely. Writing fills one fixed template with the escaped values of a
 * LoginAnswer. The two directions share no state; checking the credentials is left to the caller.
 */
#include "sandbox/soap_login.hpp"

#include <fmt/format.h>

#include <pugixml.hpp>

#include "sandbox/service_answers.hpp"

namespace sandbox {

namespace {

// "soapenv:Envelope" has its last colon at index 7, so the result starts at index 8: "Envelope". A
// name without a prefix comes back unchanged. The result is a view into the argument and must not
// outlive it.
std::string_view localName(std::string_view qualified) {
  const std::size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// The first element below `root` whose local name is `name`, whatever its prefix.
pugi::xml_node elementNamed(const pugi::xml_node& root, std::string_view name) {
  // The search is depth-first in document order and does not test `root` itself. The type check
  // keeps out nodes that are not elements, such as a processing instruction of the same name.
  // Without a match the node is empty and tests as false.
  return root.find_node([name](const pugi::xml_node& node) {
    return node.type() == pugi::node_element && localName(node.name()) == name;
  });
}

}  // namespace

std::optional<LoginRequest> readLoginRequest(std::string_view body) {
  pugi::xml_document document;
  // Blanks are a password's own: text of blanks alone is kept too.
  if (!document.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata)) {
    return std::nullopt;
  }
  // A document without a root gives an empty node with an empty name, which the next check refuses
  // too.
  const pugi::xml_node envelope = document.document_element();
  if (localName(envelope.name()) != "Envelope" || !elementNamed(envelope, "login")) return std::nullopt;
  const pugi::xml_node username = elementNamed(envelope, "username");
  const pugi::xml_node password = elementNamed(envelope, "password");
  // Only a missing element is refused. An empty <password/> is still a node and yields an empty
  // string, which the caller has to judge.
  if (!username || !password) return std::nullopt;
  // get() points into `document`, which dies on return; the strings of LoginRequest take copies in
  // time.
  return LoginRequest{username.text().get(), password.text().get()};
}

std::string loginResponseXml(const LoginAnswer& a) {
  // Arguments are matched by position, so a new one belongs at the end or every later number
  // shifts. {0} fills both URLs and {2} both userId elements. A literal brace in the template
  // would have to be doubled for fmt.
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
