// A Salesforce query page decoded into dynamic records; each record is then read and
// turned into an upsert body the way the program uses records.
#include <string>

#include "fuzz/fuzz_input.hpp"
#include "quartzline/force.hpp"
#include "quartzline/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto page = quartzline::decodeQueryPage(fuzz::asText(data, size), nullptr);
  if (!page) return 0;
  for (quartzline::SObject& record : page->Records) {
    (void)record.ID();
    (void)record.StringField("Name");
    (void)record.Type();
    record.setType("Asset_Atera__c");
    record.Set("ExternalIDField", std::string("Device_Guid__c"));
    (void)record.ExternalID();
    std::string body;
    (void)quartzline::appendMappingJSON(body, record.makeCopy());
  }
  return 0;
}
