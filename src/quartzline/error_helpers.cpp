#include "quartzline/error_helpers.hpp"

#include <fmt/format.h>

#include <tuple>
#include <vector>

#include "common/http.hpp"
#include "common/json/fields.hpp"
#include "common/json/reader.hpp"
#include "common/log.hpp"
#include "common/redact.hpp"
#include "quartzline/xml.hpp"

namespace quartzline {

namespace {

const common::Error::Identity authenticationIdentity{"quartzline.ErrAuthentication"};
const common::Error::Identity requestLimitIdentity{"quartzline.ErrRequestLimitExceeded"};

// One element of a JSON error list.
struct jsonError {
  std::string Message;
  std::string ErrorCode;

  static constexpr auto fields() {
    return std::tuple{common::json::field("Message", "message", &jsonError::Message),
                      common::json::field("ErrorCode", "errorCode", &jsonError::ErrorCode)};
  }
};

SalesforceError described(std::int64_t statusCode, std::string message, std::string code) {
  SalesforceError error;
  error.Message = fmt::format("[quartzline] Error. http code: {} Error Message:  {} Error Code: {}",
                              statusCode, message, code);
  error.HttpCode = statusCode;
  error.ErrorCode = std::move(code);
  error.ErrorMessage = std::move(message);
  return error;
}

SalesforceError decodeSalesforceError(std::int64_t statusCode, std::string_view body) {
  std::vector<jsonError> list;
  if (common::json::decode(body, list) && !list.empty()) {
    return described(statusCode, list.front().Message, list.front().ErrorCode);
  }
  pugi::xml_document document;
  if (xml::parse(body, document)) {
    const pugi::xml_node root = document.document_element();
    return described(statusCode, xml::textAt(root, "Body>Fault>faultstring"),
                     xml::textAt(root, "Body>Fault>faultcode"));
  }
  SalesforceError error;
  error.Message = std::string(body);
  error.HttpCode = statusCode;
  return error;
}

}  // namespace

const common::Error ErrAuthentication =
    common::Error::fixed(authenticationIdentity, "authentication failure");

const common::Error ErrRequestLimitExceeded = common::Error::fixed(
    requestLimitIdentity, "not sent: Salesforce refused an earlier call with REQUEST_LIMIT_EXCEEDED");

bool isRequestLimitAnswer(const common::http::Response& response) {
  if (response.status < 400) return false;
  return decodeSalesforceError(response.status, response.body).ErrorCode == "REQUEST_LIMIT_EXCEEDED";
}

bool isRequestLimitError(const common::Error& error) {
  if (error.is(ErrRequestLimitExceeded)) return true;
  const auto* decoded = error.payload<SalesforceError>();
  return decoded != nullptr && decoded->ErrorCode == "REQUEST_LIMIT_EXCEEDED";
}

// The texts of the answer are shown (error text, log), so the run's secrets are taken out of
// what was decoded: an escape in the body may have hidden one from a search of the body.
common::Error ParseSalesforceError(std::int64_t statusCode, std::string_view body) {
  SalesforceError error = decodeSalesforceError(statusCode, body);
  error.Message = common::redact(error.Message);
  error.ErrorCode = common::redact(error.ErrorCode);
  error.ErrorMessage = common::redact(error.ErrorMessage);
  std::string message = error.Message;
  return common::Error::withPayload(std::move(message), std::move(error));
}

common::Error failureStatus(long status, std::string_view body) {
  failureStatusLines(status, body);
  return ParseSalesforceError(status, body);
}

void failureStatusLines(long status, std::string_view body) {
  common::diag::line("[quartzline]", "request failed,", status);
  common::diag::line("[quartzline]", "Failed resp.body: ", common::redact(body));
}

common::Error withRefusedWait(const common::Error& error, const common::http::Response& response) {
  const std::string note = common::http::refusedWaitNote(response);
  if (note.empty()) return error;
  return error.rewrapped(error.message() + note);
}

// The HTTP layer's error text holds neither the body nor a header, so no credential
// reaches the line or the caller.
common::Error loginTransportFailure(common::Error error) {
  const auto* step = error.payload<common::http::FailedStep>();
  if (step != nullptr && *step == common::http::FailedStep::Read) {
    return common::Error::make("error occurred reading response data: {}", error);
  }
  if (step != nullptr && *step == common::http::FailedStep::Create) {
    common::diag::line("[quartzline]", "error occurred creating request,", error);
  } else {
    common::diag::line("[quartzline]", "error occurred submitting request,", error);
  }
  return error;
}

}  // namespace quartzline
