// Answers in each fake service's own dialect: its content types and its error bodies, so a
// refused request looks like the real service refusing it.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/xml_escape.hpp"
#include "sandbox/request_kind.hpp"

namespace sandbox {

inline constexpr const char* kAteraJson = "application/json; charset=utf-8";
inline constexpr const char* kProblemJson = "application/problem+json; charset=utf-8";
inline constexpr const char* kSalesforceJson = "application/json;charset=UTF-8";
inline constexpr const char* kSoapXml = "text/xml;charset=UTF-8";
inline constexpr const char* kPlainText = "text/plain; charset=utf-8";
// The control endpoints' answers. With a charset the HTTP library never compresses them:
// compressing a large state costs far more than sending it over the loopback.
inline constexpr const char* kControlJson = "application/json; charset=utf-8";

void answerJson(httplib::Response& res, int status, const std::string& body, const char* contentType);

// Atera: {"Message":"..."}.
void answerAteraError(httplib::Response& res, int status, std::string_view message);
// Atera's problem body for a request its validation refuses (400): ASP.NET's validation
// problem, {"type":..,"title":"One or more validation errors occurred.","status":400,
// "errors":{"Email":["The Email field is required."]},"traceId":..}, member by member.
void answerAteraValidation(httplib::Response& res,
                           const std::vector<std::pair<std::string, std::string>>& problems);
// Atera's problem body for another refusal: {"type":..,"title":..,"status":N,"detail":..,"traceId":..}.
void answerAteraProblem(httplib::Response& res, int status, std::string_view title, std::string_view detail);
// Salesforce REST: a JSON error list [{"message":"...","errorCode":"..."}].
void answerSalesforceError(httplib::Response& res, int status, std::string_view message,
                           std::string_view errorCode);
// Salesforce SOAP: a fault envelope (the login answers its faults with 500 like the real one).
void answerSoapFault(httplib::Response& res, int status, std::string_view code, std::string_view message);
// Salesforce OAuth: {"error":"...","error_description":"..."}.
void answerOAuthError(httplib::Response& res, int status, std::string_view error,
                      std::string_view description);

// A plausible error answer of `service` for an HTTP status chosen by a fault rule.
void answerStatusFault(httplib::Response& res, Service service, int status);
// A 200 answer whose body is neither JSON nor XML.
void answerMalformed(httplib::Response& res, Service service);
// A 200 answer of well-formed content of the wrong shape for `kind`.
void answerWrongShape(httplib::Response& res, Service service, RequestKind kind);

// Text escaped for XML element content, quotes as named entities.
inline std::string xmlEscape(std::string_view text) {
  return common::xmlEscape(text, common::XmlQuotes::Named);
}

}  // namespace sandbox
