// Changes between two runs, as a night brings them: POST /_sandbox/mutate alters a share of
// the records a sync carries (Salesforce accounts and contacts, Atera agents), the same ones
// and the same way for the same seed, and can move every fresh agent's Modified as its
// check-in does.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/atera_records.hpp"
#include "sandbox/seeded.hpp"
#include "sandbox/time_text.hpp"

namespace sandbox {

using Millis = std::chrono::sys_time<std::chrono::milliseconds>;

struct Mutation {
  std::uint64_t seed = 1;
  double percent = 0;  // of each kind of record, 0 to 100
  bool checkin = false;
  Millis at;  // the check-in time: "at" of the request, else its arrival
};

// Reads {"seed":42,"percent":2,"checkin":false,"at":"<RFC 3339>"} (every member optional);
// the error says which member is wrong.
std::expected<Mutation, std::string> parseMutation(std::string_view body, Clock::time_point now);

// What one mutation changed, as the answer reports it.
struct MutationCounts {
  std::int64_t accounts = 0;
  std::int64_t contacts = 0;
  std::int64_t agents = 0;
  std::int64_t checkedIn = 0;
};
std::string mutationCountsJson(const MutationCounts& counts);

// A share of [0, count): round(count x percent / 100) distinct positions, in order, the same
// ones for the same random source.
std::vector<std::size_t> pickShare(std::size_t count, double percent, Seeded& random);

// Each changes one value that a sync carries to the other service, never the record's id nor
// what links it (AccountId, Type, DeviceGuid, CustomerID).
void alterAccount(Json& account, Seeded& random);
void alterContact(Json& contact, Seeded& random);
void alterAgent(Json& agent, Seeded& random);

// Moves a fresh agent's Modified (within 31 days before `at`, or later) to a moment of the ten
// minutes before `at`, written in the zone and with the digits it had; a stale agent stays stale.
// True when it moved.
bool checkIn(Json& agent, Millis at, Seeded& random);

}  // namespace sandbox
