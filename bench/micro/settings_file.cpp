// Parsing a settings file of 1,000 lines, with the mix of line kinds a real one holds.
#include <benchmark/benchmark.h>

#include <sstream>

#include "fixtures.hpp"
#include "settingsfile/settingsfile.hpp"

namespace {

void ParseSettingsFile(benchmark::State& state) {
  const std::string text = bench::settingsFileText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::istringstream input(text);
    settingsfile::Parsed parsed = settingsfile::Parse(input);
    if (!parsed.status) {
      state.SkipWithError("the settings file did not parse");
      break;
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseSettingsFile)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
