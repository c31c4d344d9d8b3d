// The dry run's plan: one line per record a run would create, update, adopt or leave out,
// with the values it would change, then the counts by kind and the write requests they take.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "plan/change.hpp"
#include "plan/tally.hpp"

namespace plan {

enum class Action { Create, Update, Adopt, Upsert, Skip, Delete };

// The write requests a run sends, by the kind the services count them under.
enum class WriteRequest {
  AteraCustomerCreate,
  AteraCustomerUpdate,
  AteraContactCreate,
  AteraContactUpdate,
  AteraLinkWrite,
  SalesforceUpsert,
  SalesforceCollectionsUpsert,
  SalesforceCollectionsDelete,
};

// "create customer (Salesforce account 001...): CustomerName \"Acme\", Phone \"01\"",
// "update contact 57 (Salesforce contact 003...): Phone \"01\" → \"02\"",
// "skip asset 4f2c... (PC-7): not seen since ...". `subject` names the record.
std::string stepLine(Action action, Kind kind, std::string_view subject, const Changes& changes,
                     std::string_view reason = {});

class Plan {
 public:
  // Lines go to `out` as they come, each through the redaction of secrets.
  explicit Plan(std::FILE* out) : out_(out) {}

  void step(Action action, Kind kind, std::string_view subject, const Changes& changes,
            std::string_view reason = {});
  void unchanged(Kind kind) { ++counts(kind).unchanged; }
  // A record the sync left behind: "left behind: asset 966985da-... (device gone from Atera)".
  void leftBehind(std::string_view kind, std::string_view subject, std::string_view why);
  // A line that is no step: why the run would not delete what it left behind.
  void note(std::string_view line) { print(std::string(line)); }
  void request(WriteRequest kind, std::int64_t count = 1) {
    requests_[static_cast<std::size_t>(kind)] += count;
  }
  // The closing lines: "Plan: customers 1 to create, ...", "Write requests: ...".
  void finish();

  std::int64_t requests(WriteRequest kind) const { return requests_[static_cast<std::size_t>(kind)]; }

 private:
  struct Counts {
    std::int64_t create = 0, update = 0, adopt = 0, upsert = 0, unchanged = 0, skip = 0, remove = 0;
  };
  Counts& counts(Kind kind) { return counts_[static_cast<std::size_t>(kind)]; }
  void print(const std::string& line);

  std::FILE* out_;
  std::array<Counts, 3> counts_{};
  std::array<std::int64_t, 8> requests_{};
};

}  // namespace plan
