/*
 * Builds the benchmark inputs, keeping the page, customer and agent in function-local statics, so
 * they are made on first use and the returned references stay valid. The agent is decoded from the
 * listing page, which comes from the sandbox's generator; the customer is written out by hand. The
 * settings text is built anew on each call.
 */
#include "fixtures.hpp"

#include <fmt/format.h>

#include <chrono>

#include "common/json/reader.hpp"
#include "sandbox/generator.hpp"

namespace bench {

const std::string& agentsPageJson() {
  static const std::string page = [] {
    sandbox::DataSetShape shape;
    // One linked account with 50 devices fills one page. The envelope below has itemsInPage 50 and
    // totalPages 1 written in, so they must change together with `devices`.
    shape.accounts = 1;
    shape.linked = 1;
    shape.contacts = 0;
    shape.devices = 50;
    const sandbox::DataSet data = sandbox::generateDataSet(shape, std::chrono::system_clock::now());
    std::string items;
    for (const auto& agent : data.ateraAgents) {
      if (!items.empty()) items += ',';
      items += agent.json;
    }
    return fmt::format(
        R"({{"items":[{}],"totalItemCount":{},"page":1,"itemsInPage":50,"totalPages":1,"prevLink":"","nextLink":""}})",
        items, data.ateraAgents.size());
  }();
  return page;
}

const atera::Customer& sampleCustomer() {
  static const atera::Customer customer = [] {
    atera::Customer c;
    c.CustomerID = 1042;
    c.CustomerName = "Boulangerie Richard (Grenoble 42)";
    c.CreatedOn = common::Timestamp::now();
    c.BusinessNumber = "001SANDBOX00000042";
    c.Address = "12 rue de la République";
    c.City = "Grenoble";
    c.Country = "France";
    c.Phone = "+33 4 76 12 34 56";
    c.Notes = "Contrat de maintenance standard.";
    c.Links = "https://www.richard-42.fr";
    c.ZipCodeStr = "38000";
    return c;
  }();
  return customer;
}

const atera::Agent& sampleAgent() {
  static const atera::Agent agent = [] {
    atera::pagedResult<atera::Agent> page;
    // There is no benchmark state here to report an error to, and front() on an empty list is
    // undefined, so a bad page ends the program.
    if (!common::json::decode(agentsPageJson(), page) || page.Items.empty()) std::abort();
    return page.Items.front();
  }();
  return agent;
}

std::string settingsFileText(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    // Eight kinds of line take turns, so 1,000 lines hold 125 of each.
    switch (i % 8) {
      case 0:
        fmt::format_to(std::back_inserter(text), "# section {}\n", i / 8);
        break;
      case 1:
        text += "\n";
        break;
      case 2:
        fmt::format_to(std::back_inserter(text), "export HOST_{}=app{}.example.fr\n", i, i);
        break;
      case 3:
        fmt::format_to(std::back_inserter(text), "PORT_{}: {}  # the port\n", i, 8000 + i);
        break;
      case 4:
        fmt::format_to(std::back_inserter(text), "URL_{}=\"https://${{HOST_{}}}:${{PORT_{}}}/api\"\n", i,
                       i - 2, i - 1);
        break;
      case 5:
        fmt::format_to(std::back_inserter(text), "SECRET_{}='p@ss#{}$word'\n", i, i);
        break;
      case 6:
        // The backslashes go into the text itself, so the value stays on one line of the file.
        fmt::format_to(std::back_inserter(text), "MESSAGE_{}=\"line one\\nline \\\"two\\\"\"\n", i);
        break;
      default:
        fmt::format_to(std::back_inserter(text), "  LOG_LEVEL_{} = info\n", i);
        break;
    }
  }
  return text;
}

}  // namespace bench
