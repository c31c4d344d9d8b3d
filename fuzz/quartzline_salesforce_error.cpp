// A Salesforce failure answer: JSON error list, SOAP fault or plain text, any status.
#include <cstring>

#include "fuzz/fuzz_input.hpp"
#include "quartzline/error_helpers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two bytes choose the status, the rest is the body.
  std::int64_t status = 500;
  if (size >= 2) {
    status = (data[0] << 8) | data[1];
    data += 2;
    size -= 2;
  }
  common::Error error = quartzline::ParseSalesforceError(status, fuzz::asText(data, size));
  const auto* decoded = error.payload<quartzline::SalesforceError>();
  if (decoded == nullptr || decoded->HttpCode != status || decoded->Message != error.message())
    __builtin_trap();
  return 0;
}
