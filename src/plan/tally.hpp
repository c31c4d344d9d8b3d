// What a run wrote, or would write, by kind of record: the economy run's closing count and
// the dry run's summary.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace plan {

// The kinds of record a run counts: the one kind the report's counters, the writes, the
// plan, the progress line and the summaries all go by.
enum class Kind { Customer, Contact, Asset };

// Every kind, in the order the report and the summaries give them.
inline constexpr std::array<Kind, 3> kKinds{Kind::Customer, Kind::Contact, Kind::Asset};

// "customer", "contact", "asset".
std::string_view kindName(Kind kind);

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
  const Tally& of(Kind kind) const { return const_cast<Tallies&>(*this).of(kind); }
};

// "customers 1 created, 2 updated, 5 unchanged, 0 failed; contacts ...; assets ...".
std::string talliesText(const Tallies& tallies);

}  // namespace plan
