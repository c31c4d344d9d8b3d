// The dry run's plan as an operator reads it: one line per write or skip, then the counts.
#include "plan/plan.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/redact.hpp"

namespace {

// The flush and rewind are required between writing and reading the same stream. The file stays
// open, and closing it is left to the caller.
std::string contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
  return out;
}

TEST(Plan, LinesThenCountsWithoutSecrets) {
  // The list of secrets is shared by the whole process, so it is emptied before the test and again
  // after it.
  common::forgetSecrets();
  common::addSecret("hunter2");
  std::FILE* out = std::tmpfile();
  {
    // The inner scope ends the plan's life before the file is read and closed.
    plan::Plan p(out);
    p.step(plan::Action::Update, plan::Kind::Customer, "12 (Salesforce account 001X)",
           {{"Phone", "\"01\"", "\"02\""}, {"Notes", "\"\"", "\"pwd hunter2\""}});
    p.request(plan::WriteRequest::AteraCustomerUpdate);
    p.step(plan::Action::Create, plan::Kind::Contact, "(Salesforce contact 003A, customer 12)",
           {{"Firstname", "", "\"Élise\""}});
    // Steps and requests are counted apart: this one contact creation takes two write requests,
    // the contact and its link.
    p.request(plan::WriteRequest::AteraContactCreate);
    p.request(plan::WriteRequest::AteraLinkWrite);
    p.step(plan::Action::Skip, plan::Kind::Asset, "guid-9 (PC-9, Salesforce account 001X)", {},
           "not seen since 2026-10-01");
    // An unchanged record gets no line of its own and shows up only in the final counts.
    p.unchanged(plan::Kind::Contact);
    p.finish();
  }
  common::forgetSecrets();
  EXPECT_EQ(
      contents(out),
      "update customer 12 (Salesforce account 001X): Phone \"01\" → \"02\", Notes \"\" → \"pwd [redacted]\"\n"
      "create contact (Salesforce contact 003A, customer 12): Firstname \"Élise\"\n"
      "skip asset guid-9 (PC-9, Salesforce account 001X): not seen since 2026-10-01\n"
      "Plan: customers 0 to create, 1 to update, 0 unchanged; contacts 1 to create, 0 to update, 1 "
      "unchanged; "
      "assets 0 to create, 0 to update, 0 unchanged, 1 skipped\n"
      "Write requests: 0 Atera customer creations, 1 Atera customer updates, 1 Atera contact creations, "
      "0 Atera contact updates, 1 Atera contact link writes, 0 Salesforce upserts, 0 Salesforce collections "
      "upserts\n");
  std::fclose(out);
}

}  // namespace
