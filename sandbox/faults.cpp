/*
 * Turns a JSON list of fault rules into FaultRule values, picks the rule that spoils a given
 * request or record, and parks requests that must wait. Parsing is all or nothing, so the book
 * receives a complete list through replace(). Worker threads then call take() for a request and
 * takeRecord() for a single record; both go through matches() under the book's mutex, because
 * matching can advance a rule's random draws and a hit lowers its count. HoldGate is independent
 * of the book and has its own mutex and condition variable, shared by the held workers and whoever
 * waits for them.
 */
#include "sandbox/faults.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace sandbox {

namespace {

// Read in both directions, by parseRule() and modeName(). A mode without a row cannot be requested
// and would be written out as "status". The array size must follow the rows: a spare slot would be
// an empty name paired with Status.
constexpr std::array<std::pair<std::string_view, FaultMode>, 14> kModes = {{
    {"status", FaultMode::Status},
    {"malformed", FaultMode::Malformed},
    {"truncated", FaultMode::Truncated},
    {"wrong-shape", FaultMode::WrongShape},
    {"close", FaultMode::Close},
    {"slow", FaultMode::Slow},
    {"hold", FaultMode::Hold},
    {"expire-session", FaultMode::ExpireSession},
    {"echo", FaultMode::Echo},
    {"record-error", FaultMode::RecordError},
    {"close-after-apply", FaultMode::CloseAfterApply},
    {"reset-after-apply", FaultMode::ResetAfterApply},
    {"repeat-page", FaultMode::RepeatPage},
    {"total", FaultMode::Total},
}};

// An empty kind, from the endpoint "*", equals none of these, so such a rule is refused wherever a
// listing is required.
bool isAteraListing(std::optional<RequestKind> kind) {
  return kind == RequestKind::AteraCustomersList || kind == RequestKind::AteraContactsList ||
         kind == RequestKind::AteraAgentsList || kind == RequestKind::AteraAgentsListAll;
}

std::string_view modeName(FaultMode mode) {
  for (const auto& [name, m] : kModes) {
    if (m == mode) return name;
  }
  return "status";
}

using Json = nlohmann::json;

// Checks the members in a fixed order and returns the first error. Optional members that are
// absent keep the defaults of FaultRule, and unknown members are ignored. Each type test comes
// before its get(), which would throw on a value of the wrong type.
std::expected<FaultRule, std::string> parseRule(const Json& item) {
  if (!item.is_object()) return std::unexpected("a rule must be a JSON object");
  FaultRule rule;
  const auto endpoint = item.find("endpoint");
  if (endpoint == item.end() || !endpoint->is_string()) return std::unexpected("\"endpoint\" must be text");
  const std::string name = endpoint->get<std::string>();
  if (name != "*") {
    rule.kind = kindFromName(name);
    if (!rule.kind) return std::unexpected(fmt::format("unknown endpoint \"{}\"", name));
  }
  const auto mode = item.find("mode");
  if (mode == item.end() || !mode->is_string()) return std::unexpected("\"mode\" must be text");
  bool known = false;
  for (const auto& [modeText, m] : kModes) {
    if (modeText == mode->get<std::string>()) {
      rule.mode = m;
      known = true;
    }
  }
  if (!known) return std::unexpected(fmt::format("unknown mode \"{}\"", mode->get<std::string>()));
  if (const auto status = item.find("status"); status != item.end()) {
    if (!status->is_number_integer() || status->get<int>() < 100 || status->get<int>() > 599) {
      return std::unexpected("\"status\" must be an integer from 100 to 599");
    }
    rule.status = status->get<int>();
  }
  if (const auto delay = item.find("delayMs"); delay != item.end()) {
    // The range is tested on 64 bits before narrowing to int: 4294967297 is refused here, where an
    // int would have turned it into 1.
    if (!delay->is_number_integer() || delay->get<std::int64_t>() < 0 ||
        delay->get<std::int64_t>() > 3'600'000) {
      return std::unexpected("\"delayMs\" must be an integer from 0 to 3600000");
    }
    rule.delayMs = delay->get<int>();
  }
  if (const auto match = item.find("match"); match != item.end()) {
    if (!match->is_string()) return std::unexpected("\"match\" must be text");
    rule.match = match->get<std::string>();
  }
  // Each name is paired with a pointer to the field it fills, so both texts share one check.
  for (const auto& [name, member] :
       {std::pair{"errorCode", &rule.errorCode}, std::pair{"message", &rule.message}}) {
    if (const auto text = item.find(name); text != item.end()) {
      if (!text->is_string() || text->get_ref<const std::string&>().empty())
        return std::unexpected(fmt::format("\"{}\" must be non-empty text", name));
      *member = text->get<std::string>();
    }
  }
  // "*" is refused here too, since an empty kind differs from all three.
  if (rule.mode == FaultMode::RecordError && rule.kind != RequestKind::SalesforceUpsert &&
      rule.kind != RequestKind::SalesforceCollectionsUpsert &&
      rule.kind != RequestKind::SalesforceCollectionsDelete) {
    return std::unexpected(
        "\"record-error\" applies to \"sf.upsert\", \"sf.collections.upsert\" or \"sf.collections.delete\" "
        "only");
  }
  if (rule.mode == FaultMode::RepeatPage && !isAteraListing(rule.kind) &&
      rule.kind != RequestKind::SalesforceQueryNext) {
    return std::unexpected("\"repeat-page\" applies to an Atera listing or \"sf.query.next\" only");
  }
  if (rule.mode == FaultMode::Total) {
    if (!isAteraListing(rule.kind) && rule.kind != RequestKind::SalesforceQuery &&
        rule.kind != RequestKind::SalesforceQueryNext) {
      return std::unexpected("\"total\" applies to an Atera listing, \"sf.query\" or \"sf.query.next\" only");
    }
    const auto total = item.find("total");
    if (total == item.end() || !total->is_number_integer() || total->get<std::int64_t>() < 0) {
      return std::unexpected("\"total\" must be a non-negative integer");
    }
    rule.total = total->get<std::int64_t>();
  }
  if (const auto retryAfter = item.find("retryAfter"); retryAfter != item.end()) {
    if (!retryAfter->is_string()) return std::unexpected("\"retryAfter\" must be text");
    rule.retryAfter = retryAfter->get<std::string>();
  }
  if (const auto percent = item.find("percent"); percent != item.end()) {
    if (!percent->is_number() || percent->get<double>() <= 0 || percent->get<double>() > 100) {
      return std::unexpected("\"percent\" must be a number above 0, at most 100");
    }
    rule.percent = percent->get<double>();
  }
  if (const auto seed = item.find("seed"); seed != item.end()) {
    if (!seed->is_number_unsigned()) return std::unexpected("\"seed\" must be a non-negative integer");
    rule.seed = seed->get<std::uint64_t>();
  }
  // Made once the seed is known. The copies handed out by take() share this generator through the
  // pointer, so a rule has one sequence of draws however often it is copied.
  rule.draws = std::make_shared<Seeded>(rule.seed);
  if (const auto count = item.find("count"); count != item.end()) {
    // Zero is accepted and gives a rule that never applies; leaving the member out means no limit.
    if (!count->is_number_integer() || count->get<std::int64_t>() < 0) {
      return std::unexpected("\"count\" must be a non-negative integer");
    }
    rule.remaining = count->get<std::int64_t>();
  }
  return rule;
}

// Not a pure test: a rule with a percentage consumes a draw, so call it once per candidate and
// with the book's mutex held.
bool matches(const FaultRule& rule, RequestKind kind, std::string_view target, std::string_view body) {
  if (rule.kind && *rule.kind != kind) return false;
  if (rule.remaining && *rule.remaining <= 0) return false;
  if (!rule.match.empty() && target.find(rule.match) == std::string_view::npos &&
      body.find(rule.match) == std::string_view::npos) {
    return false;
  }
  // Drawn last, so that the draws follow the matching requests alone.
  if (rule.percent >= 100 || !rule.draws) return true;
  // Compares in millionths of a percent: 25 percent gives a threshold of 25,000,000 out of
  // 100,000,000.
  return static_cast<double>(rule.draws->below(100'000'000)) < rule.percent * 1'000'000.0;
}

}  // namespace

std::expected<std::vector<FaultRule>, std::string> parseFaultRules(std::string_view json) {
  // The false turns exceptions off; malformed text comes back as a discarded value instead.
  const Json parsed = Json::parse(json, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected("the fault rules are not well-formed JSON");
  if (!parsed.is_array()) return std::unexpected("the fault rules must be a JSON list");
  std::vector<FaultRule> rules;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    auto rule = parseRule(parsed[i]);
    // The index counts from zero, so an error in the first rule reads "rule 0: ...".
    if (!rule) return std::unexpected(fmt::format("rule {}: {}", i, rule.error()));
    rules.push_back(std::move(*rule));
  }
  return rules;
}

void FaultBook::replace(std::vector<FaultRule> rules) {
  std::lock_guard lock(mutex_);
  rules_ = std::move(rules);
  // Set while the mutex is still held, so that the flag and the list cannot disagree after two
  // concurrent replacements.
  empty_.store(rules_.empty(), std::memory_order_release);
}

// List order decides: the first match wins, and a rule that misses its draw lets later ones try. A
// used-up rule stays in the list with a count of 0. The caller gets a copy whose count is already
// lowered.
std::optional<FaultRule> FaultBook::take(RequestKind kind, std::string_view target, std::string_view body) {
  // Most runs have no rules: skip the lock entirely then.
  if (empty_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (FaultRule& rule : rules_) {
    // The mode is tested first, so that a request never consumes a draw of a record rule.
    if (rule.mode == FaultMode::RecordError || !matches(rule, kind, target, body)) continue;
    if (rule.remaining) --*rule.remaining;
    return rule;
  }
  return std::nullopt;
}

std::optional<FaultRule> FaultBook::takeRecord(RequestKind kind, std::string_view record) {
  if (empty_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (FaultRule& rule : rules_) {
    // The record's text stands in for the target, with an empty body, so the rule's match is
    // sought in the record alone.
    if (rule.mode != FaultMode::RecordError || !matches(rule, kind, record, {})) continue;
    if (rule.remaining) --*rule.remaining;
    return rule;
  }
  return std::nullopt;
}

// Shows the rules as they stand now: "count" is what remains, not what was first given. Members
// that have no effect on a rule, such as a seed at 100 percent, are mostly left out.
std::string FaultBook::toJson() const {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const FaultRule& rule : rules_) {
    nlohmann::ordered_json item;
    item["endpoint"] = rule.kind ? std::string(kindName(*rule.kind)) : std::string("*");
    item["mode"] = std::string(modeName(rule.mode));
    item["status"] = rule.status;
    item["delayMs"] = rule.delayMs;
    item["match"] = rule.match;
    if (rule.remaining) item["count"] = *rule.remaining;
    if (!rule.retryAfter.empty()) item["retryAfter"] = rule.retryAfter;
    if (rule.percent < 100) {
      item["percent"] = rule.percent;
      item["seed"] = rule.seed;
    }
    if (rule.mode == FaultMode::Total) item["total"] = rule.total;
    if (rule.mode == FaultMode::RecordError) {
      item["errorCode"] = rule.errorCode;
      item["message"] = rule.message;
    }
    out.push_back(std::move(item));
  }
  return out.dump();
}

void HoldGate::hold() {
  std::unique_lock lock(mutex_);
  if (open_) return;
  ++heldEver_;
  ++heldNow_;
  // Wakes waitHeld(), which shares this condition variable with the held workers.
  changed_.notify_all();
  // The number seen on entry identifies the release to wait for: a request that enters at 2 leaves
  // once the number is 3, even if it wakes late and another request has been held since.
  const std::uint64_t release = releases_;
  changed_.wait(lock, [&] { return open_ || releases_ != release; });
  --heldNow_;
}

// Leaves nothing behind when no request is held: the next hold() starts from the new number and
// waits for a later release.
void HoldGate::release() {
  std::lock_guard lock(mutex_);
  ++releases_;
  changed_.notify_all();
}

void HoldGate::open() {
  std::lock_guard lock(mutex_);
  // Never set back to false, so the gate cannot be used again after this.
  open_ = true;
  changed_.notify_all();
}

// Waits on the running total, which never falls, so a request already released still counts. On a
// timeout the first number is below `count`. The second can lag just after release(), as each
// worker lowers it only once it has woken.
std::pair<std::int64_t, std::int64_t> HoldGate::waitHeld(std::int64_t count,
                                                         std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return heldEver_ >= count; });
  return {heldEver_, heldNow_};
}

}  // namespace sandbox
