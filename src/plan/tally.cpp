#include "plan/tally.hpp"

#include <fmt/format.h>

namespace plan {

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::Customer:
      return "customer";
    case Kind::Contact:
      return "contact";
    case Kind::Asset:
      break;
  }
  return "asset";
}

std::string talliesText(const Tallies& tallies) {
  std::string text;
  for (Kind kind : kKinds) {
    const Tally& t = tallies.of(kind);
    if (!text.empty()) text += "; ";
    text += fmt::format("{}s {} created, {} updated, {} unchanged, {} failed", kindName(kind), t.created,
                        t.updated, t.unchanged, t.failed);
  }
  return text;
}

}  // namespace plan
