/*
 * Loads an XML answer into a pugixml document and reads element text from it by walking down local
 * names. textAt takes one path step at a time through childByLocalName, then gathers the text of
 * the element it reaches.
 */
#include "quartzline/xml.hpp"

#include <fmt/format.h>

namespace quartzline::xml {

common::Status parse(std::string_view text, pugi::xml_document& into) {
  // Whitespace-only text is kept, so an element's text is exactly what the answer holds.
  const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
  const pugi::xml_parse_result result =
      into.load_buffer(text.data(), text.size(), options, pugi::encoding_auto);
  if (!result) {
    return common::fail("XML syntax error at offset {}: {}", result.offset, result.description());
  }
  if (!into.document_element()) return common::fail("XML document has no root element");
  return {};
}

std::string_view localName(std::string_view qualifiedName) {
  // Cuts at the last colon; a name without one is returned whole. The result views the caller's
  // characters and lives no longer than they do.
  const auto colon = qualifiedName.rfind(':');
  return colon == std::string_view::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

namespace {

pugi::xml_node childByLocalName(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    // The first match in document order wins; later siblings of the same name are not tried, even
    // if the rest of the path exists only below them.
    if (child.type() == pugi::node_element && localName(child.name()) == name) return child;
  }
  return {};
}

// The element's own character data (text and CDATA sections), in document order.
std::string ownText(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

}  // namespace

std::string textAt(const pugi::xml_node& root, std::string_view path) {
  pugi::xml_node node = root;
  while (node && !path.empty()) {
    const auto separator = path.find('>');
    // With "Body>Fault", the first round looks for "Body" and keeps "Fault"; the second finds no
    // separator, so it takes the whole rest and empties the path. A missing element gives a null
    // node, which ends the loop.
    node = childByLocalName(node, path.substr(0, separator));
    path = separator == std::string_view::npos ? std::string_view{} : path.substr(separator + 1);
  }
  return node ? ownText(node) : std::string{};
}

}  // namespace quartzline::xml
