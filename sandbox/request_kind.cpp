#include "sandbox/request_kind.hpp"

namespace sandbox {

namespace {

constexpr std::array<std::string_view, kRequestKindCount> kNames = {
    "atera.customers.list",
    "atera.customers.create",
    "atera.customers.update",
    "atera.contacts.list",
    "atera.link.read",
    "atera.contacts.create",
    "atera.contacts.update",
    "atera.link.write",
    "atera.agents.list",
    "sf.login",
    "sf.token",
    "sf.query",
    "sf.query.next",
    "sf.upsert",
    "teams.post",
    "sf.describe",
    "sf.collections.upsert",
    "atera.agents.listAll",
    "sf.collections.delete",
};

constexpr std::array<RequestKind, kRequestKindCount> makeAll() {
  std::array<RequestKind, kRequestKindCount> all{};
  for (std::size_t i = 0; i < kRequestKindCount; ++i) all[i] = static_cast<RequestKind>(i);
  return all;
}

constexpr std::array<RequestKind, kRequestKindCount> kAll = makeAll();

}  // namespace

std::string_view kindName(RequestKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::optional<RequestKind> kindFromName(std::string_view name) {
  for (std::size_t i = 0; i < kRequestKindCount; ++i) {
    if (kNames[i] == name) return static_cast<RequestKind>(i);
  }
  return std::nullopt;
}

const std::array<RequestKind, kRequestKindCount>& allKinds() { return kAll; }

}  // namespace sandbox
