// A contact's "SalesforceID" custom field as Atera answers its read, and a contact listing
// page, decoded by the common reader.
#include "atera/contact.hpp"
#include "atera/custom_field.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);

  atera::customField values;
  if (common::json::decode(text, values) && !values.empty()) {
    (void)values.front().ValueAsString.size();
  }

  atera::contactsResult page;
  if (common::json::decode(text, page)) {
    for (const atera::Contact& contact : page.Items) (void)common::json::encode(contact);
  }
  return 0;
}
