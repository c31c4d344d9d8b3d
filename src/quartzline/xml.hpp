// The little XML the client needs: parsing an answer, reading element text by a path of
// local names (namespace prefixes ignored).
#pragma once

#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quartzline::xml {

// Parses a whole document; fails when it is not well-formed or has no root element.
common::Status parse(std::string_view text, pugi::xml_document& into);

// "soapenv:Envelope" -> "Envelope".
std::string_view localName(std::string_view qualifiedName);

// The text of the element at `path` ("Body>Fault>faultstring", local names) below `root`;
// empty when an element on the path is absent.
std::string textAt(const pugi::xml_node& root, std::string_view path);

}  // namespace quartzline::xml
