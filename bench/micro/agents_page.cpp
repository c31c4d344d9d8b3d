// Decoding a page of the agent listing, which the asset pass does once per 50 devices.
#include <benchmark/benchmark.h>

#include "atera/agent.hpp"
#include "common/json/reader.hpp"
#include "fixtures.hpp"

namespace {

// What GetAgents does with each page: the answer text into the envelope and its agents.
void DecodeAgentsPage(benchmark::State& state) {
  const std::string& page = bench::agentsPageJson();
  for (auto _ : state) {
    atera::pagedResult<atera::Agent> envelope;
    if (!common::json::decode(page, envelope) || envelope.Items.size() != 50) {
      state.SkipWithError("the page did not decode");
      break;
    }
    benchmark::DoNotOptimize(envelope);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
  state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(DecodeAgentsPage)->Unit(benchmark::kMicrosecond);

// The same page into a document tree only, for comparison with the record decoding.
void ParseAgentsPageTree(benchmark::State& state) {
  const std::string& page = bench::agentsPageJson();
  for (auto _ : state) {
    auto tree = common::json::parse(page);
    if (!tree) {
      state.SkipWithError("the page did not parse");
      break;
    }
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(ParseAgentsPageTree)->Unit(benchmark::kMicrosecond);

}  // namespace
