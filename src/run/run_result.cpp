/*
 * Turns a record kind into its plan kind, its display name and the report members that count it.
 */
#include "run/run_result.hpp"

#include <array>

namespace larkbridge {

std::optional<plan::Kind> countedKind(RecordKind kind) {
  switch (kind) {
    case RecordKind::Customer:
      return plan::Kind::Customer;
    case RecordKind::Contact:
      return plan::Kind::Contact;
    case RecordKind::Asset:
      return plan::Kind::Asset;
    case RecordKind::ContactList:
    case RecordKind::AgentList:
    case RecordKind::AssetList:
      break;
  }
  return std::nullopt;
}

std::string_view recordKindName(RecordKind kind) {
  if (const auto counted = countedKind(kind)) return plan::kindName(*counted);
  // Indexed by distance from ContactList, so the names must follow the enum's order, with the
  // listings last: AgentList is 4 - 3 = 1, "agent list". A listing kind added to the enum needs
  // its name here too, or the index runs past the array.
  static constexpr std::array<std::string_view, 3> kListings = {"contact list", "agent list", "asset list"};
  return kListings[static_cast<std::size_t>(kind) - static_cast<std::size_t>(RecordKind::ContactList)];
}

ReportCounters reportCounters(plan::Kind kind) {
  using notifs::Report;
  switch (kind) {
    case plan::Kind::Customer:
      return {&Report::CustomersTotal, &Report::CustomersSuccess, &Report::CustomersErrors};
    case plan::Kind::Contact:
      return {&Report::ContactsTotal, &Report::ContactsSuccess, &Report::ContactsErrors};
    case plan::Kind::Asset:
      break;
  }
  return {&Report::AssetsTotal, &Report::AssetsSuccess, &Report::AssetsErrors};
}

}  // namespace larkbridge
