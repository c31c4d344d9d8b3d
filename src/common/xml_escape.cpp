#include "common/xml_escape.hpp"

namespace common {

std::string xmlEscape(std::string_view text, XmlQuotes quotes) {
  const bool named = quotes == XmlQuotes::Named;
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += named ? "&apos;" : "&#39;";
        break;
      case '"':
        out += named ? "&quot;" : "&#34;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace common
