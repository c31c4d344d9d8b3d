#include "plan/tally.hpp"

#include <fmt/format.h>

namespace plan {

std::string talliesText(const Tallies& tallies) {
  const auto text = [](std::string_view kind, const Tally& t) {
    return fmt::format("{} {} created, {} updated, {} unchanged, {} failed", kind, t.created, t.updated,
                       t.unchanged, t.failed);
  };
  return fmt::format("{}; {}; {}", text("customers", tallies.customers), text("contacts", tallies.contacts),
                     text("assets", tallies.assets));
}

}  // namespace plan
