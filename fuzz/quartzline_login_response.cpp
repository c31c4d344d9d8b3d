// The SOAP login answer: any body gives the session's values or an error.
#include "fuzz/fuzz_input.hpp"
#include "quartzline/force.hpp"
#include "quartzline/login_response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto answer = quartzline::decodeLoginResponse(fuzz::asText(data, size));
  if (answer) (void)quartzline::parseHost(answer->ServerURL);
  return 0;
}
