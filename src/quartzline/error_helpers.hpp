// Errors of the Salesforce client: the decoded failure answer and the fixed
// "not logged in" error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/http.hpp"

namespace quartzline {

// A Salesforce answer with a failure status. Carried as the payload of the common::Error
// that ParseSalesforceError gives; that error's text is Message.
struct SalesforceError {
  std::string Message;
  std::int64_t HttpCode = 0;
  std::string ErrorCode;
  std::string ErrorMessage;

  const std::string& Error() const { return Message; }
};

// Decodes a failure answer: a JSON list of {"message","errorCode"} objects (the first
// counts), else a SOAP fault, else the body itself as the message.
common::Error ParseSalesforceError(std::int64_t statusCode, std::string_view body);

// Given by a query on a session that has not logged in; compare with Error::is.
extern const common::Error ErrAuthentication;

// Given, without sending, by every request of a session after Salesforce answered one with
// REQUEST_LIMIT_EXCEEDED: the org's API allowance is spent, and every further call would be
// refused too (and counted).
extern const common::Error ErrRequestLimitExceeded;

// A failure answer whose error code is REQUEST_LIMIT_EXCEEDED.
bool isRequestLimitAnswer(const common::http::Response& response);
// ErrRequestLimitExceeded, or the error of such an answer.
bool isRequestLimitError(const common::Error& error);

// The answer of a request had a failure status: writes the "request failed," and
// "Failed resp.body: " lines and gives ParseSalesforceError of the answer.
common::Error failureStatus(long status, std::string_view body);

// Just the two lines of a failure status, for an answer decoded by other rules.
void failureStatusLines(long status, std::string_view body);

// The error of a failure answer, with the note that its Retry-After asked for more than the
// longest wait when it did (common::http::refusedWaitNote); payload kept.
common::Error withRefusedWait(const common::Error& error, const common::http::Response& response);

// A login that got no whole answer: writes the "error occurred creating request," or
// "error occurred submitting request," line for that step and gives the error; a body
// that could not be read gives "error occurred reading response data: ..." and no line.
common::Error loginTransportFailure(common::Error error);

}  // namespace quartzline
