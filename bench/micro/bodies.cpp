// Encoding the request bodies written most often: a customer (one per account) and an
// asset upsert body (one per device).
#include <benchmark/benchmark.h>

#include "common/json/writer.hpp"
#include "fixtures.hpp"
#include "quartzline/force.hpp"
#include "quartzline/sobject.hpp"
#include "salesforce/assets.hpp"

namespace {

void EncodeCustomer(benchmark::State& state) {
  const atera::Customer& customer = bench::sampleCustomer();
  for (auto _ : state) {
    auto body = common::json::encode(customer);
    if (!body) {
      state.SkipWithError("the customer did not encode");
      break;
    }
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(EncodeCustomer);

// From the agent to the bytes of the PATCH: building the record, then its body, as the
// asset upsert does for each device.
void EncodeAssetBody(benchmark::State& state) {
  const auto session = quartzline::NewClient("http://127.0.0.1:1", "larkbridge", "51.0");
  const atera::Agent& agent = bench::sampleAgent();
  const std::string accountID = "001SANDBOX00000042";
  for (auto _ : state) {
    const quartzline::SObject record = salesforce::assetRecord(*session, agent, accountID);
    std::string body;
    if (!quartzline::appendMappingJSON(body, record.makeCopy())) {
      state.SkipWithError("the asset did not encode");
      break;
    }
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(EncodeAssetBody);

}  // namespace
