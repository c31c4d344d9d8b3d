#include "plan/plan.hpp"

#include <fmt/format.h>

#include "common/redact.hpp"

namespace plan {
namespace {

std::string_view verb(Action action) {
  switch (action) {
    case Action::Create:
      return "create";
    case Action::Update:
      return "update";
    case Action::Adopt:
      return "adopt";
    case Action::Upsert:
      return "upsert";
    case Action::Skip:
      return "skip";
    case Action::Delete:
      return "delete";
  }
  return "?";
}

// "Phone \"01\" → \"02\"", or for a value that is new, "Phone \"02\"".
std::string changeText(const FieldChange& change) {
  if (change.before.empty()) return fmt::format("{} {}", change.field, change.after);
  return fmt::format("{} {} → {}", change.field, change.before, change.after);
}

}  // namespace

std::string stepLine(Action action, Kind kind, std::string_view subject, const Changes& changes,
                     std::string_view reason) {
  std::string line = fmt::format("{} {} {}", verb(action), kindName(kind), subject);
  if (!reason.empty()) return fmt::format("{}: {}", line, reason);
  if (action == Action::Delete) return line;
  if (changes.empty()) return line + ": no change";
  for (std::size_t i = 0; i < changes.size(); ++i) {
    line += i == 0 ? ": " : ", ";
    line += changeText(changes[i]);
  }
  return line;
}

void Plan::step(Action action, Kind kind, std::string_view subject, const Changes& changes,
                std::string_view reason) {
  Counts& c = counts(kind);
  switch (action) {
    case Action::Create:
      ++c.create;
      break;
    case Action::Update:
      ++c.update;
      break;
    case Action::Adopt:
      ++c.adopt;
      break;
    case Action::Upsert:
      ++c.upsert;
      break;
    case Action::Skip:
      ++c.skip;
      break;
    case Action::Delete:
      ++c.remove;
      break;
  }
  print(stepLine(action, kind, subject, changes, reason));
}

void Plan::leftBehind(std::string_view kind, std::string_view subject, std::string_view why) {
  print(fmt::format("left behind: {} {} ({})", kind, subject, why));
}

void Plan::finish() {
  std::string summary = "Plan:";
  for (Kind kind : {Kind::Customer, Kind::Contact, Kind::Asset}) {
    const Counts& c = counts(kind);
    summary += fmt::format("{} {}s {} to create, {} to update", kind == Kind::Customer ? "" : ";",
                           kindName(kind), c.create, c.update);
    // Kinds of step that only some records know, shown when they occur.
    if (c.adopt > 0) summary += fmt::format(", {} to adopt", c.adopt);
    if (c.upsert > 0) summary += fmt::format(", {} to upsert", c.upsert);
    summary += fmt::format(", {} unchanged", c.unchanged);
    if (c.skip > 0) summary += fmt::format(", {} skipped", c.skip);
    if (c.remove > 0) summary += fmt::format(", {} to delete", c.remove);
  }
  print(summary);
  std::string deletes;
  if (const std::int64_t n = requests(WriteRequest::SalesforceCollectionsDelete); n > 0)
    deletes = fmt::format(", {} Salesforce collections deletes", n);
  print(fmt::format(
      "Write requests: {} Atera customer creations, {} Atera customer updates, {} Atera contact creations, "
      "{} Atera contact updates, {} Atera contact link writes, {} Salesforce upserts, {} Salesforce "
      "collections "
      "upserts{}",
      requests(WriteRequest::AteraCustomerCreate), requests(WriteRequest::AteraCustomerUpdate),
      requests(WriteRequest::AteraContactCreate), requests(WriteRequest::AteraContactUpdate),
      requests(WriteRequest::AteraLinkWrite), requests(WriteRequest::SalesforceUpsert),
      requests(WriteRequest::SalesforceCollectionsUpsert), deletes));
}

void Plan::print(const std::string& line) {
  const std::string shown = common::redact(line) + "\n";
  std::fwrite(shown.data(), 1, shown.size(), out_);
}

}  // namespace plan
