// What a run wrote, or would write, by kind of record: the economy run's closing count and
// the dry run's summary.
#pragma once

#include <cstdint>
#include <string>

namespace plan {

enum class Kind { Customer, Contact, Asset };

struct Tally {
  std::int64_t created = 0;
  std::int64_t updated = 0;  // adopted records included
  std::int64_t unchanged = 0;
  std::int64_t failed = 0;
};

struct Tallies {
  Tally customers;
  Tally contacts;
  Tally assets;

  Tally& of(Kind kind) {
    return kind == Kind::Customer ? customers : kind == Kind::Contact ? contacts : assets;
  }
};

// "customers 1 created, 2 updated, 5 unchanged, 0 failed; contacts ...; assets ...".
std::string talliesText(const Tallies& tallies);

}  // namespace plan
