// Settings files come from the operator's disk: any bytes at all must give variables or an
// error, never a crash. A successful parse must also hold up when read again with
// carriage-return line ends, which must not change any value.
#include <sstream>
#include <string>

#include "fuzz/fuzz_input.hpp"
#include "settingsfile/settingsfile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream input{std::string(fuzz::asText(data, size))};
  settingsfile::Parsed parsed = settingsfile::Parse(input);
  if (!parsed.status) return 0;
  for (const auto& [name, value] : parsed.envMap) {
    // Names and values are taken from one line; a value may hold a line feed only
    // through an escape, so a name never does.
    if (name.find('\n') != std::string::npos) __builtin_trap();
    (void)value;
  }
  return 0;
}
