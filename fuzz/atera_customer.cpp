// A customer as Atera answers a write, and a customer listing page; the decoded record is
// written back, as the account pass does with the customers it read.
#include "atera/customer.hpp"
#include "common/json/printer.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);

  atera::Customer customer;
  customer.CustomerID = 42;
  customer.CustomerName = "unchanged";
  if (common::json::decode(text, customer)) {
    (void)common::json::encode(customer);
    (void)common::json::printed(customer);
  } else if (customer.CustomerID != 42 || customer.CustomerName != "unchanged") {
    __builtin_trap();  // a failed decode leaves the record as it was
  }

  atera::customersResult page;
  if (common::json::decode(text, page)) {
    for (const atera::Customer& listed : page.Items) (void)common::json::encode(listed);
  }
  return 0;
}
