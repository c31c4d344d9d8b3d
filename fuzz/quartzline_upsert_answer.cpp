// The answer to an upsert: "Id" changes only when the answer reports success with an id.
#include <string>

#include "fuzz/fuzz_input.hpp"
#include "quartzline/sobject.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool silenced = (fuzz::silenceLogs(), true);
  (void)silenced;
  quartzline::SObject record;
  record.setID("a0Xunchanged");
  if (!record.setIDFromResponseData(fuzz::asText(data, size))) {
    if (record.ID() != "a0Xunchanged") __builtin_trap();
  } else if (record.ID().empty()) {
    __builtin_trap();
  }
  return 0;
}
