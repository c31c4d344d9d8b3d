// Escaping text for XML: the one rule the SOAP login, the sandbox's SOAP answers and the
// redaction of secrets (which looks for them as XML shows them) share.
#pragma once

#include <string>
#include <string_view>

namespace common {

// How ' and " are written: &#39; &#34; or &apos; &quot;.
enum class XmlQuotes { Numeric, Named };

// & < > as &amp; &lt; &gt;, ' and " as `quotes` says; every other byte unchanged.
std::string xmlEscape(std::string_view text, XmlQuotes quotes);

}  // namespace common
