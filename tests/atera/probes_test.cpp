// The check's probes: one small read per resource, at the path the run's readers use, an
// answer that is not Atera's told apart from a refused request.
#include "atera/probes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "atera/atera_fixture.hpp"
#include "support/matchers.hpp"

namespace {

class AteraProbes : public atera_test::AteraTest {};

// Each probe: the request it sends, and the number it reads from a good answer.
struct ProbeCase {
  const char* name;
  const char* path;    // below /api/v3/, what the fake answers
  const char* target;  // the request sent
  std::string answer;
  std::function<common::Result<std::int64_t>()> probe;
  std::int64_t read;
  const char* undecoded;  // the start of the error for an answer that is not Atera's
};

TEST_F(AteraProbes, EachReadsOneItemAtItsResourceAndTellsAnUnexpectedAnswerApart) {
  const auto count = [](auto probed) -> common::Result<std::int64_t> {
    if (!probed) return common::fail(probed.error());
    return probed->TotalItemCount;
  };
  const ProbeCase cases[] = {
      {"customers", "customers", "GET /api/v3/customers?page=1&itemsInPage=1",
       R"({"items":[{"CustomerID":12}],"totalItemCount":40,"totalPages":40})",
       [&] { return count(atera::ProbeCustomers()); }, 40, "unmarshalling customers list: "},
      {"contacts", "contacts", "GET /api/v3/contacts?page=1&itemsInPage=1",
       R"({"items":[{"EndUserID":57}],"totalItemCount":9,"totalPages":9})",
       [&] { return count(atera::ProbeContacts()); }, 9, "unmarshalling contacts list: "},
      {"agents", "agents/customer/12", "GET /api/v3/agents/customer/12?page=1&itemsInPage=1",
       R"({"items":[{"AgentID":3}],"totalItemCount":5,"totalPages":5})",
       [&] { return count(atera::ProbeAgents(12)); }, 5, "unmarshalling agents list: "},
      {"link", "customvalues/contactfield/57/SalesforceID",
       "GET /api/v3/customvalues/contactfield/57/SalesforceID",
       R"([{"ValueAsString":"003A"},{"ValueAsString":"003B"}])",
       [] {
         auto values = atera::ProbeLink(57);
         if (!values) return common::Result<std::int64_t>(common::fail(values.error()));
         return common::Result<std::int64_t>(static_cast<std::int64_t>(values->size()));
       },
       2, "error unmarshalling custom field 'SalesforceID': "},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reply("GET", std::string("/api/v3/") + c.path, 200, c.answer);
    fake.clearRequests();
    const auto read = c.probe();
    ASSERT_THAT(read, testsupport::IsOk());
    EXPECT_EQ(*read, c.read);
    EXPECT_EQ(targets(), std::vector<std::string>{c.target});
    expectAteraHeaders();

    fake.reply("GET", std::string("/api/v3/") + c.path, 200, "<html>a login page</html>");
    const auto undecoded = c.probe();
    ASSERT_FALSE(undecoded);
    EXPECT_TRUE(undecoded.error().is(atera::ErrUnexpectedAnswer));
    EXPECT_TRUE(undecoded.error().message().starts_with(c.undecoded)) << undecoded.error().message();

    fake.reply("GET", std::string("/api/v3/") + c.path, 401, R"({"Message":"bad key"})");
    const auto refused = c.probe();
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().is(atera::ErrUnexpectedAnswer)) << refused.error().message();
    EXPECT_NE(refused.error().message().find("401"), std::string::npos) << refused.error().message();
  }
}

}  // namespace
