// Reads the login answer by element paths only: Salesforce adds members over time, and only
// the ones the session keeps matter.
#include "quartzline/login_response.hpp"

#include "quartzline/xml.hpp"

namespace quartzline {

common::Result<loginResponse> decodeLoginResponse(std::string_view body) {
  pugi::xml_document document;
  if (auto parsed = xml::parse(body, document); !parsed) return common::fail(std::move(parsed.error()));
  const pugi::xml_node root = document.document_element();
  if (xml::localName(root.name()) != "Envelope") {
    return common::fail("expected element type <Envelope> but have <{}>", xml::localName(root.name()));
  }
  return loginResponse{
      .ServerURL = xml::textAt(root, "Body>loginResponse>result>serverUrl"),
      .SessionID = xml::textAt(root, "Body>loginResponse>result>sessionId"),
      .UserID = xml::textAt(root, "Body>loginResponse>result>userId"),
      .UserEmail = xml::textAt(root, "Body>loginResponse>result>userInfo>userEmail"),
      .UserFullName = xml::textAt(root, "Body>loginResponse>result>userInfo>userFullName"),
      .UserName = xml::textAt(root, "Body>loginResponse>result>userInfo>userName"),
  };
}

}  // namespace quartzline
