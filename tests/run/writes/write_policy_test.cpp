// What each write policy does with a customer or contact the passes decided on: which
// requests reach Atera, how the write counts, and what a dry run plans instead.
#include "run/writes/write_policy.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "atera/atera_fixture.hpp"
#include "plan/verdict.hpp"
#include "run/ledger.hpp"
#include "run/run_result.hpp"
#include "run/writes/economy_writes.hpp"
#include "run/writes/full_writes.hpp"
#include "run/writes/planned_writes.hpp"

namespace {

using larkbridge::WriteOutcome;

// The records a case writes: one of a customer or a contact, as the passes would hand it over.
enum class Record {
  SameCustomer,          // linked, every value as Atera holds it
  ChangedCustomer,       // linked, its phone number changed in Salesforce
  NewCustomer,           // no linked customer
  SameLinkedContact,     // found by its link, every value as Atera holds it
  ChangedLinkedContact,  // found by its link, its phone number changed
  AdoptedContact,        // found by its e-mail address, without a link
  NewContact,            // no Atera contact stands for it
};

const char* nameOf(Record record) {
  static const char* const kNames[] = {"same customer",   "changed customer", "new customer", "same contact",
                                       "changed contact", "adopted contact",  "new contact"};
  return kNames[static_cast<int>(record)];
}

atera::Customer heldCustomer() {
  atera::Customer c;
  c.CustomerID = 12;
  c.CustomerName = "Acme";
  c.BusinessNumber = "0015g00000XyZabAAB";
  c.Phone = "01";
  c.CreatedOn = *common::Timestamp::parseRFC3339("2024-03-05T14:05:09Z");
  return c;
}

atera::Contact heldContact() {
  atera::Contact c;
  c.EndUserID = 57;
  c.CustomerID = 12;
  c.CustomerName = "Acme";
  c.Firstname = "Zoé";
  c.Lastname = "Martin";
  c.Email = "zoe@example.com";
  c.Phone = "01";
  c.CreatedOn = *common::Timestamp::parseRFC3339("2024-03-05T14:05:09Z");
  return c;
}

const std::string kAccountID = "0015g00000XyZabAAB";
const std::string kContactID = "0035g00000AbCdeAAB";

// One record through a policy, and through the dry run of the same mode.
struct PolicyCase {
  Record record;
  WriteOutcome outcome;
  std::vector<std::string> sent;  // the requests that reached Atera, in order
  const char* line;               // the start of the dry run's line; "" for none
};

// The kind the plan counts a request sent to Atera under.
plan::WriteRequest requestKind(const std::string& sent) {
  if (sent == "POST /api/v3/customers") return plan::WriteRequest::AteraCustomerCreate;
  if (sent.starts_with("POST /api/v3/customers/")) return plan::WriteRequest::AteraCustomerUpdate;
  if (sent == "POST /api/v3/contacts") return plan::WriteRequest::AteraContactCreate;
  if (sent.starts_with("POST /api/v3/contacts/")) return plan::WriteRequest::AteraContactUpdate;
  EXPECT_TRUE(sent.starts_with("PUT /api/v3/customvalues/contactfield/")) << sent;
  return plan::WriteRequest::AteraLinkWrite;
}

class WritePolicies : public atera_test::AteraTest {
 protected:
  void SetUp() override {
    AteraTest::SetUp();
    fake.reply("POST", "/api/v3/customers", 200, R"({"ActionID":"40"})");
    fake.reply("POST", "/api/v3/customers/12", 200, R"({"ActionID":"12"})");
    fake.reply("POST", "/api/v3/contacts", 200, R"({"ActionID":"70"})");
    fake.reply("POST", "/api/v3/contacts/57", 200, R"({"ActionID":"57"})");
    fake.reply("PUT", "/api/v3/customvalues/contactfield/[0-9]+/SalesforceID", 200, "{}");
  }

  // Hands the record to the policy as the passes would, and gives how it went.
  larkbridge::WriteResult write(larkbridge::WritePolicy& policy, Record record) {
    const atera::Customer heldC = heldCustomer();
    const atera::Contact heldP = heldContact();
    if (record <= Record::NewCustomer) {
      atera::Customer customer = record == Record::NewCustomer ? atera::Customer{} : heldC;
      customer.CustomerName = "Acme";
      customer.BusinessNumber = kAccountID;
      if (record == Record::ChangedCustomer) customer.Phone = "02";
      larkbridge::CustomerWrite w{kAccountID, customer, record == Record::NewCustomer ? nullptr : &heldC};
      return policy.customer(w);
    }
    atera::Contact contact = heldP;
    if (record == Record::NewContact) contact.EndUserID = 0;
    if (record == Record::ChangedLinkedContact) contact.Phone = "02";
    larkbridge::ContactWrite w{kContactID,
                               kAccountID,
                               contact,
                               record == Record::NewContact ? nullptr : &heldP,
                               record == Record::SameLinkedContact || record == Record::ChangedLinkedContact,
                               record == Record::AdoptedContact};
    return policy.contact(w);
  }

  // Each case's record through the policy: how it went and what reached Atera.
  void expectSent(larkbridge::WritePolicy& policy, std::span<const PolicyCase> cases) {
    for (const PolicyCase& c : cases) {
      SCOPED_TRACE(nameOf(c.record));
      fake.clearRequests();
      const larkbridge::WriteResult written = write(policy, c.record);
      EXPECT_EQ(written.outcome, c.outcome) << written.cause;
      EXPECT_EQ(targets(), c.sent);
    }
  }

  // Each case's record through the dry run of the same rule: nothing is sent; what the policy
  // leaves is unchanged, what it writes is planned with the line of the case, and the plan
  // counts exactly the requests the policy sends.
  void expectPlanned(plan::Rule rule, std::span<const PolicyCase> cases) {
    for (const PolicyCase& c : cases) {
      SCOPED_TRACE(nameOf(c.record));
      std::FILE* out = std::tmpfile();
      plan::Plan plan(out);
      larkbridge::PlannedWrites policy(plan, rule, ledger_, keepGoing_);
      const larkbridge::WriteResult written = write(policy, c.record);
      EXPECT_EQ(written.outcome,
                c.outcome == WriteOutcome::Unchanged ? WriteOutcome::Unchanged : WriteOutcome::Planned);
      std::map<plan::WriteRequest, int> counted;
      for (const std::string& sent : c.sent) ++counted[requestKind(sent)];
      for (const auto& [kind, count] : counted) {
        EXPECT_EQ(plan.requests(kind), count) << static_cast<int>(kind);
      }
      int planned = 0;
      for (int kind = 0; kind <= static_cast<int>(plan::WriteRequest::SalesforceCollectionsUpsert); ++kind) {
        planned += static_cast<int>(plan.requests(static_cast<plan::WriteRequest>(kind)));
      }
      EXPECT_EQ(planned, static_cast<int>(c.sent.size()));
      std::fflush(out);
      std::rewind(out);
      std::string text;
      for (int ch; (ch = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(ch));
      std::fclose(out);
      if (std::string(c.line).empty()) {
        EXPECT_EQ(text, "");
      } else {
        EXPECT_TRUE(text.starts_with(c.line)) << text;
      }
    }
    EXPECT_TRUE(fake.requests().empty());
  }

  larkbridge::RunResult result_;
  larkbridge::Ledger ledger_{result_};
  std::function<bool()> keepGoing_ = [] { return true; };
};

const std::string kLink57 = "PUT /api/v3/customvalues/contactfield/57/SalesforceID";
const std::string kLink70 = "PUT /api/v3/customvalues/contactfield/70/SalesforceID";

// The full mode: every record is written, with its link, whatever Atera holds.
const PolicyCase kFullCases[] = {
    {Record::SameCustomer,
     WriteOutcome::Updated,
     {"POST /api/v3/customers/12"},
     "update customer 12 (Salesforce account 0015g00000XyZabAAB)"},
    {Record::ChangedCustomer,
     WriteOutcome::Updated,
     {"POST /api/v3/customers/12"},
     "update customer 12 (Salesforce account 0015g00000XyZabAAB): Phone \"01\" → \"02\""},
    {Record::NewCustomer,
     WriteOutcome::Created,
     {"POST /api/v3/customers"},
     "create customer (Salesforce account 0015g00000XyZabAAB)"},
    {Record::SameLinkedContact,
     WriteOutcome::Updated,
     {"POST /api/v3/contacts/57", kLink57},
     "update contact 57 (Salesforce contact 0035g00000AbCdeAAB)"},
    {Record::ChangedLinkedContact,
     WriteOutcome::Updated,
     {"POST /api/v3/contacts/57", kLink57},
     "update contact 57 (Salesforce contact 0035g00000AbCdeAAB): Phone \"01\" → \"02\""},
    {Record::AdoptedContact,
     WriteOutcome::Updated,
     {"POST /api/v3/contacts/57", kLink57},
     "adopt contact 57 (Salesforce contact 0035g00000AbCdeAAB)"},
    {Record::NewContact,
     WriteOutcome::Created,
     {"POST /api/v3/contacts", kLink70},
     "create contact (Salesforce contact 0035g00000AbCdeAAB"},
};

// Economy mode: only what differs goes; a contact found by its link never gets its link again.
const PolicyCase kEconomyCases[] = {
    {Record::SameCustomer, WriteOutcome::Unchanged, {}, ""},
    {Record::ChangedCustomer,
     WriteOutcome::Updated,
     {"POST /api/v3/customers/12"},
     "update customer 12 (Salesforce account 0015g00000XyZabAAB): Phone \"01\" → \"02\""},
    {Record::NewCustomer,
     WriteOutcome::Created,
     {"POST /api/v3/customers"},
     "create customer (Salesforce account 0015g00000XyZabAAB)"},
    {Record::SameLinkedContact, WriteOutcome::Unchanged, {}, ""},
    {Record::ChangedLinkedContact,
     WriteOutcome::Updated,
     {"POST /api/v3/contacts/57"},
     "update contact 57 (Salesforce contact 0035g00000AbCdeAAB): Phone \"01\" → \"02\""},
    // Adopted: its values are Atera's already, but its link is not.
    {Record::AdoptedContact,
     WriteOutcome::Updated,
     {"POST /api/v3/contacts/57", kLink57},
     "adopt contact 57 (Salesforce contact 0035g00000AbCdeAAB)"},
    {Record::NewContact,
     WriteOutcome::Created,
     {"POST /api/v3/contacts", kLink70},
     "create contact (Salesforce contact 0035g00000AbCdeAAB"},
};

TEST_F(WritePolicies, FullWritesEveryRecordAndEveryLink) {
  larkbridge::FullWrites policy(ledger_, keepGoing_);
  expectSent(policy, kFullCases);
}

TEST_F(WritePolicies, EconomyWritesWhatDiffersAndNoLinkAlreadyHeld) {
  larkbridge::EconomyWrites policy(ledger_, keepGoing_);
  expectSent(policy, kEconomyCases);
}

// The dry run sends nothing: each write is a step of the plan and a request of its count,
// exactly as the mode it plans would write.
TEST_F(WritePolicies, PlannedFullRunSendsNothingAndCountsTheFullRequests) {
  expectPlanned(plan::Rule::WriteEvery, kFullCases);
}

TEST_F(WritePolicies, PlannedEconomyRunLeavesOutWhatAteraHolds) {
  expectPlanned(plan::Rule::WriteDiffering, kEconomyCases);
}

// A failed write gives Atera's answer as its cause, for the ledger to name the record.
TEST_F(WritePolicies, AFailedWriteGivesItsCause) {
  fake.reply("POST", "/api/v3/customers/12", 500, R"({"Message":"database is down"})");
  larkbridge::EconomyWrites economy(ledger_, keepGoing_);
  larkbridge::FullWrites full(ledger_, keepGoing_);
  for (larkbridge::WritePolicy* policy :
       {static_cast<larkbridge::WritePolicy*>(&full), static_cast<larkbridge::WritePolicy*>(&economy)}) {
    const larkbridge::WriteResult written = write(*policy, Record::ChangedCustomer);
    EXPECT_EQ(written.outcome, WriteOutcome::Failed);
    EXPECT_NE(written.cause.find("500"), std::string::npos) << written.cause;
    EXPECT_NE(written.cause.find("database is down"), std::string::npos) << written.cause;
    const larkbridge::WriteResult leftOut = policy->contactLeftOut(kContactID, "not created: why");
    EXPECT_EQ(leftOut.outcome, WriteOutcome::Failed);
    EXPECT_EQ(leftOut.cause, "not created: why");
  }
}

}  // namespace
