#include "run/run_result.hpp"

#include <array>

namespace larkbridge {

std::string_view recordKindName(RecordKind kind) {
  static constexpr std::array<std::string_view, 6> kNames = {"customer",     "contact",    "asset",
                                                             "contact list", "agent list", "asset list"};
  return kNames[static_cast<std::size_t>(kind)];
}

}  // namespace larkbridge
