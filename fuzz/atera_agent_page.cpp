// An agent listing page from Atera, decoded into its records and, as the asset upsert does
// when an upsert fails, printed whole.
#include <string>

#include "atera/agent.hpp"
#include "common/json/printer.hpp"
#include "common/json/reader.hpp"
#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  atera::agentsResult page;
  page.TotalPages = 7;
  if (!common::json::decode(fuzz::asText(data, size), page)) {
    // A failed decode leaves the record as it was.
    if (page.TotalPages != 7 || !page.Items.empty()) __builtin_trap();
    return 0;
  }
  for (const atera::Agent& agent : page.Items) {
    std::string text = common::json::printed(agent);
    if (text.empty()) __builtin_trap();
  }
  return 0;
}
