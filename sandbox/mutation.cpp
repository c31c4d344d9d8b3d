/*
 * Reads a mutation request and applies its kinds of change to JSON records in place. parseMutation
 * gives the settings, pickShare chooses which positions to alter, the alter functions each rewrite
 * part of one record, and checkIn moves an agent's date. The random source belongs to the caller,
 * so the result depends on the seed and also on the order of the calls and of the records.
 */
#include "sandbox/mutation.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <numeric>

#include "sandbox/french_words.hpp"

namespace sandbox {

namespace {

using namespace std::chrono;

constexpr auto kStaleAfter = hours(24 * 31);

std::string phoneNumber(Seeded& random, std::string_view prefix) {
  return fmt::format("+33 {} {:02} {:02} {:02} {:02}", prefix, random.below(100), random.below(100),
                     random.below(100), random.below(100));
}

// A missing, null or non-string member gives an empty string, so callers can build on the result
// without testing it. The record must be a JSON object.
std::string textOf(const Json& record, const char* name) {
  const auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::expected<Mutation, std::string> parseMutation(std::string_view body, Clock::time_point now) {
  // An empty body means all defaults. With exceptions turned off, malformed JSON comes back as a
  // discarded value and is refused below.
  const Json parsed = body.empty() ? Json::object() : Json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::unexpected("the body must be a JSON object");
  Mutation m;
  m.at = floor<milliseconds>(now);
  if (const auto seed = parsed.find("seed"); seed != parsed.end()) {
    // Refuses -1, 1.5 and also 1.0, which JSON parsing stores as a floating-point number. A member
    // present as null is an error too, not a request for the default.
    if (!seed->is_number_unsigned()) return std::unexpected("\"seed\" must be a whole number from 0");
    m.seed = seed->get<std::uint64_t>();
  }
  if (const auto percent = parsed.find("percent"); percent != parsed.end()) {
    if (!percent->is_number() || percent->get<double>() < 0 || percent->get<double>() > 100)
      return std::unexpected("\"percent\" must be a number from 0 to 100");
    m.percent = percent->get<double>();
  }
  if (const auto checkin = parsed.find("checkin"); checkin != parsed.end()) {
    if (!checkin->is_boolean()) return std::unexpected("\"checkin\" must be true or false");
    m.checkin = checkin->get<bool>();
  }
  if (const auto at = parsed.find("at"); at != parsed.end()) {
    const auto time = at->is_string() ? parseDateTime(at->get_ref<const std::string&>()) : std::nullopt;
    if (!time) return std::unexpected("\"at\" must be an RFC 3339 date-time");
    m.at = time->when;
  }
  return m;
}

std::string mutationCountsJson(const MutationCounts& counts) {
  Json out;
  out["accounts"] = counts.accounts;
  out["contacts"] = counts.contacts;
  out["agents"] = counts.agents;
  out["checkedIn"] = counts.checkedIn;
  return out.dump();
}

std::vector<std::size_t> pickShare(std::size_t count, double percent, Seeded& random) {
  // Halves round up: 1 percent of 50 is 0.5 and picks one record, while 4 percent of 10 is 0.4 and
  // picks none. A percent above 100 would make wanted exceed count and the swaps run past the end;
  // parseMutation refuses it.
  const auto wanted = static_cast<std::size_t>(std::llround(static_cast<double>(count) * percent / 100.0));
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The first `wanted` places of a Fisher-Yates shuffle.
  for (std::size_t i = 0; i < wanted; ++i) std::swap(order[i], order[i + random.below(count - i)]);
  // Only the first wanted places are settled. Sorting them lets the caller alter records in stored
  // order.
  order.resize(wanted);
  std::sort(order.begin(), order.end());
  return order;
}

void alterAccount(Json& account, Seeded& random) {
  switch (random.below(4)) {
    case 0:
      // Appends to the current name, so repeated changes make it longer.
      account["Name"] = fmt::format("{} {}", textOf(account, "Name"), random.pick(frenchTrades()));
      break;
    case 1:
      account["Phone"] = phoneNumber(random, "1");
      break;
    case 2:
      account["BillingStreet"] = fmt::format("{} {}", 1 + random.below(180), random.pick(frenchStreets()));
      break;
    default: {
      // City and postal code come from the same town, so they still match each other.
      const Town& town = random.pick(frenchTowns());
      account["BillingCity"] = town.name;
      account["BillingPostalCode"] = town.postalCode;
    }
  }
}

void alterContact(Json& contact, Seeded& random) {
  switch (random.below(5)) {
    case 0:
      contact["Title"] = random.pick(frenchJobTitles());
      break;
    case 1:
      contact["Phone"] = phoneNumber(random, "1");
      break;
    case 2:
      contact["MobilePhone"] = phoneNumber(random, "6");
      break;
    case 3:
      contact["LastName"] = random.pick(frenchLastNames());
      break;
    default: {
      // A new address at the same domain; Atera keeps a contact's first address.
      const std::string email = textOf(contact, "Email");
      // The part from the @ on is kept. A contact without an address gives an empty string here
      // and falls back to example.fr.
      const std::size_t at = email.find('@');
      contact["Email"] =
          fmt::format("{}.{}{}", plainAscii(random.pick(frenchFirstNames())), random.below(1000),
                      at == std::string::npos ? "@example.fr" : email.substr(at));
    }
  }
}

void alterAgent(Json& agent, Seeded& random) {
  static constexpr std::array<std::int64_t, 4> kMemory = {4096, 8192, 16384, 32768};
  switch (random.below(4)) {
    case 0:
      agent["CurrentLoggedUsers"] =
          fmt::format("{}\\{}", textOf(agent, "DomainName"), plainAscii(random.pick(frenchFirstNames())));
      break;
    case 1: {
      const std::int64_t memory = agent.value("Memory", std::int64_t{0});
      // Starts equal to the current size so that the loop draws at least once. It can end because
      // at least three of the four sizes differ from the current one.
      std::int64_t next = memory;
      while (next == memory) next = kMemory[random.below(kMemory.size())];
      agent["Memory"] = next;
      break;
    }
    case 2:
      agent["OS"] = fmt::format("{} ({})", textOf(agent, "OS"), 22000 + random.below(1000));
      break;
    default:
      // Built from MachineName and not from the old AgentName, so suffixes do not pile up.
      agent["AgentName"] = fmt::format("{}-{}", textOf(agent, "MachineName"), random.below(100));
  }
}

bool checkIn(Json& agent, Millis at, Seeded& random) {
  const auto modified = parseDateTime(textOf(agent, "Modified"));
  // Exactly 31 days old still counts as fresh. These agents return before anything is drawn, so
  // they do not shift the values the next ones get.
  if (!modified || modified->when < at - kStaleAfter || modified->when.time_since_epoch().count() <= 0)
    return false;
  // Between 1 and 600 seconds before at. A Modified later than at also passes the test above and
  // is moved back.
  const Millis seen = at - seconds(1 + random.below(600));
  agent["Modified"] = rfc3339(Clock::time_point(seen), modified->offsetMinutes, modified->fractionDigits);
  return true;
}

}  // namespace sandbox
