/*
 * Builds the HTTP answers with which the fake Atera, Salesforce and Teams services refuse a
 * request or misbehave. Several functions each write one service's error format from the texts
 * they are given, while answerStatusFault picks the format by service after wordsFor has turned a
 * bare status into texts. answerMalformed and answerWrongShape report 200 and put the trouble in
 * the body, so a client can notice it only while parsing or reading members. Results go straight
 * into the response passed in, and the one piece of shared state is the counter behind the trace
 * ids.
 */
#include "sandbox/service_answers.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace sandbox {

namespace {

// The texts for one status, a field per dialect. The views must point at storage that outlives the
// struct, which the string literals in wordsFor do.
struct StatusWords {
  std::string_view ateraMessage;
  std::string_view salesforceCode;
  std::string_view salesforceMessage;
  std::string_view oauthError;
  std::string_view teamsText;
};

// Looks up the texts for a status; one without its own case, such as 500, gets the general wording
// of the default branch.
StatusWords wordsFor(int status) {
  switch (status) {
    case 400:
      return {"The request is invalid.", "BAD_REQUEST", "Bad request", "invalid_request",
              "Bad payload received by generic incoming webhook."};
    case 401:
      return {"Authorization has been denied for this request.", "INVALID_SESSION_ID",
              "Session expired or invalid", "invalid_client", "Unauthorized"};
    // Salesforce reports a used-up request allowance as 403, not 429, hence the limit texts beside
    // Atera's plain refusal.
    case 403:
      return {"Forbidden", "REQUEST_LIMIT_EXCEEDED", "TotalRequests Limit exceeded.", "access_denied",
              "Forbidden"};
    case 404:
      return {"No HTTP resource was found that matches the request URI.", "NOT_FOUND",
              "The requested resource does not exist", "not_found", "Webhook not found"};
    case 429:
      return {
          "Too many requests, please retry later.", "TOO_MANY_REQUESTS",
          "Too many requests, please retry later.", "rate_limit_exceeded",
          "Microsoft Teams endpoint returned HTTP error 429 with ContextId tcid=0,server=msgapi-production"};
    case 503:
      return {"The service is unavailable.", "SERVER_UNAVAILABLE", "Server temporarily unavailable",
              "temporarily_unavailable", "Service Unavailable"};
    // The Teams text stops at "HTTP error" because answerStatusFault appends the number: a 500
    // reads "... returned HTTP error 500".
    default:
      return {"An error has occurred.", "UNKNOWN_EXCEPTION",
              "An unexpected error occurred. Please include this ErrorId if you contact support: "
              "1329498117-48213 (-1588235410)",
              "unknown_error",
              "Webhook message delivery failed with error: Microsoft Teams endpoint returned HTTP error"};
  }
}

}  // namespace

void answerJson(httplib::Response& res, int status, const std::string& body, const char* contentType) {
  res.status = status;
  res.set_content(body, contentType);
}

// The inner braces hold a string key and a value, which the JSON library reads as an object with
// one member. The message must be valid UTF-8, since dump() throws on anything else.
void answerAteraError(httplib::Response& res, int status, std::string_view message) {
  answerJson(res, status, nlohmann::json{{"Message", message}}.dump(), kAteraJson);
}

namespace {

// ASP.NET names each answer's trace; any stable, well-formed one serves here.
std::string traceId() {
  // Atomic because the server answers on a pool of threads, and each answer needs its own number.
  // Counting starts at 1 since an all-zero trace id is invalid. The first result is "00-", 31
  // zeros and a 1, then "-0000000000005a4d-00".
  static std::atomic<std::uint64_t> next{1};
  return fmt::format("00-{:032x}-{:016x}-00", next.fetch_add(1), 0x5a4dU);
}

// Gives the "type" member of a problem body. A status without its own section here, say 409, gets
// about:blank, which in problem details means nothing more than the status itself.
std::string_view problemType(int status) {
  switch (status) {
    case 400:
      return "https://tools.ietf.org/html/rfc9110#section-15.5.1";
    case 404:
      return "https://tools.ietf.org/html/rfc9110#section-15.5.5";
    default:
      return "about:blank";
  }
}

}  // namespace

// Takes (member, message) pairs and groups them by member. The ordered JSON type keeps members in
// the order they are added, where the library's default type would sort them by name.
void answerAteraValidation(httplib::Response& res,
                           const std::vector<std::pair<std::string, std::string>>& problems) {
  // Made an object explicitly so that an empty list of problems is written as {} and not as null.
  nlohmann::ordered_json errors = nlohmann::ordered_json::object();
  // Indexing a new member creates a null, which push_back turns into a list. A repeated member
  // therefore collects its messages: ("Email", "a") and ("Email", "b") become "Email":["a","b"].
  for (const auto& [member, message] : problems) errors[member].push_back(message);
  nlohmann::ordered_json body;
  body["type"] = problemType(400);
  body["title"] = "One or more validation errors occurred.";
  body["status"] = 400;
  body["errors"] = std::move(errors);
  body["traceId"] = traceId();
  answerJson(res, 400, body.dump(), kProblemJson);
}

// Same envelope as the validation answer, but with a free title and one "detail" text in place of
// the "errors" map.
void answerAteraProblem(httplib::Response& res, int status, std::string_view title, std::string_view detail) {
  nlohmann::ordered_json body;
  body["type"] = problemType(status);
  body["title"] = title;
  body["status"] = status;
  body["detail"] = detail;
  body["traceId"] = traceId();
  answerJson(res, status, body.dump(), kProblemJson);
}

void answerSalesforceError(httplib::Response& res, int status, std::string_view message,
                           std::string_view errorCode) {
  nlohmann::ordered_json item;
  item["message"] = message;
  item["errorCode"] = errorCode;
  // array() makes the one-element list explicit; the error must arrive inside a list even when
  // there is just one.
  answerJson(res, status, nlohmann::ordered_json::array({item}).dump(), kSalesforceJson);
}

// Both texts are escaped before they are inserted, so a "<" or "&" in them cannot break the
// envelope. The code appears three times and the message twice: INVALID_SESSION_ID gives the
// faultcode "sf:INVALID_SESSION_ID" and a faultstring starting "INVALID_SESSION_ID: ".
void answerSoapFault(httplib::Response& res, int status, std::string_view code, std::string_view message) {
  const std::string body = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:sf=\"urn:fault.partner.soap.sforce.com\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<soapenv:Body><soapenv:Fault><faultcode>sf:{0}</faultcode><faultstring>{0}: {1}</faultstring>"
      "<detail><sf:LoginFault xsi:type=\"sf:LoginFault\"><sf:exceptionCode>{0}</sf:exceptionCode>"
      "<sf:exceptionMessage>{1}</sf:exceptionMessage></sf:LoginFault></detail>"
      "</soapenv:Fault></soapenv:Body></soapenv:Envelope>",
      xmlEscape(code), xmlEscape(message));
  res.status = status;
  res.set_content(body, kSoapXml);
}

void answerOAuthError(httplib::Response& res, int status, std::string_view error,
                      std::string_view description) {
  nlohmann::ordered_json body;
  body["error"] = error;
  body["error_description"] = description;
  answerJson(res, status, body.dump(), kSalesforceJson);
}

// Sends the status unchanged in every dialect, so a SOAP login fault carries the rule's status
// here and not a fixed 500. The switch has no default: a new service needs its own case, or the
// response stays untouched.
void answerStatusFault(httplib::Response& res, Service service, int status) {
  const StatusWords words = wordsFor(status);
  switch (service) {
    case Service::Atera:
      answerAteraError(res, status, words.ateraMessage);
      return;
    case Service::SalesforceLogin:
      answerSoapFault(res, status, words.salesforceCode, words.salesforceMessage);
      return;
    case Service::SalesforceToken:
      // OAuth has its own error word but shares the Salesforce sentence: 400 gives
      // "invalid_request" with "Bad request".
      answerOAuthError(res, status, words.oauthError, words.salesforceMessage);
      return;
    case Service::SalesforceRest:
      answerSalesforceError(res, status, words.salesforceMessage, words.salesforceCode);
      return;
    case Service::TeamsConnector:
      res.status = status;
      // The connector answers in plain text with the status at the end, for example "Webhook not
      // found 404".
      res.set_content(fmt::format("{} {}", words.teamsText, status), kPlainText);
      return;
    case Service::TeamsWorkflows: {
      nlohmann::ordered_json body;
      // Workflows distinguishes only throttling by code; the message is borrowed from the
      // Salesforce column, so 429 reads "Too many requests, please retry later."
      body["error"] = {{"code", status == 429 ? "TooManyRequests" : "WorkflowTriggerFailed"},
                       {"message", words.salesforceMessage}};
      answerJson(res, status, body.dump(), "application/json; charset=utf-8");
      return;
    }
  }
}

void answerMalformed(httplib::Response& res, Service service) {
  // Starts like the real thing and then stops making sense, as a proxy error page spliced
  // into an answer would.
  const bool xml = service == Service::SalesforceLogin;
  // The status stays 200 so that the failure shows up in the client's parser and not in its status
  // check.
  res.status = 200;
  // Only the SOAP login gets the XML fragment. Atera gets the JSON one under its own content type,
  // and the remaining services, Teams included, get it under Salesforce's.
  res.set_content(xml ? "<?xml version=\"1.0\"?><soapenv:Envelope <<< upstream reset >>>"
                      : "{\"items\": [ <<< upstream reset >>> ",
                  xml ? kSoapXml : (service == Service::Atera ? kAteraJson : kSalesforceJson));
}

// Each body parses without error, so what it tests is the client's handling of missing or mistyped
// members. The kind decides the body; the service matters only for the content type of a Teams
// post.
void answerWrongShape(httplib::Response& res, Service service, RequestKind kind) {
  res.status = 200;
  switch (kind) {
    case RequestKind::AteraCustomersList:
    case RequestKind::AteraContactsList:
    case RequestKind::AteraAgentsList:
    case RequestKind::AteraAgentsListAll:
      // The page object is wrapped in a list, so looking up "items" at the top level finds no
      // object to look in.
      res.set_content(R"([{"items":[],"totalItemCount":0,"page":1,"itemsInPage":50,"totalPages":1}])",
                      kAteraJson);
      return;
    case RequestKind::AteraCustomersCreate:
    case RequestKind::AteraCustomersUpdate:
      res.set_content(R"([{"CustomerID":1}])", kAteraJson);
      return;
    case RequestKind::AteraContactsCreate:
    case RequestKind::AteraContactsUpdate:
      res.set_content(R"(["ActionID"])", kAteraJson);
      return;
    case RequestKind::AteraLinkRead:
      res.set_content(R"({"ItemId":1,"FieldName":"SalesforceID","ValueAsString":"003SANDBOX00000001"})",
                      kAteraJson);
      return;
    case RequestKind::AteraLinkWrite:
      res.set_content("[]", kAteraJson);
      return;
    case RequestKind::SalesforceLogin:
      // Well-formed markup under the XML content type, but with no SOAP envelope or login result
      // in it.
      res.set_content(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><html><body><p>Salesforce is down for "
          "maintenance.</p></body>"
          "</html>",
          kSoapXml);
      return;
    case RequestKind::SalesforceToken:
      res.set_content(R"([{"access_token":"00DSANDBOX","instance_url":"http://127.0.0.1"}])",
                      kSalesforceJson);
      return;
    case RequestKind::SalesforceQuery:
    case RequestKind::SalesforceQueryNext:
      res.set_content(R"([{"totalSize":0,"done":true,"records":[]}])", kSalesforceJson);
      return;
    case RequestKind::SalesforceUpsert:
      res.set_content(R"([{"id":"a0XSANDBOX00000001","success":true,"errors":[]}])", kSalesforceJson);
      return;
    case RequestKind::SalesforceCollectionsUpsert:
      // An object where the answer is a list of one element per record.
      res.set_content(R"({"id":"a0XSANDBOX00000001","success":true,"errors":[],"created":true})",
                      kSalesforceJson);
      return;
    case RequestKind::SalesforceCollectionsDelete:
      // As for the collections upsert, a single object stands where a list of results belongs.
      res.set_content(R"({"id":"a0XSANDBOX00000001","success":true,"errors":[]})", kSalesforceJson);
      return;
    case RequestKind::SalesforceDescribe:
      // Wrong at two levels: the describe object sits in a list, and its "fields" is an object
      // where Salesforce sends a list.
      res.set_content(R"([{"name":"Asset_Atera__c","fields":{}}])", kSalesforceJson);
      return;
    case RequestKind::TeamsPost:
      res.set_content(R"({"status":"accepted"})",
                      service == Service::TeamsWorkflows ? "application/json; charset=utf-8" : kPlainText);
      return;
  }
}

}  // namespace sandbox
