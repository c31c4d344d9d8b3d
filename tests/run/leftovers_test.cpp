// The most assets a clean run deletes.
#include "run/leftovers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// The percentage is cut to a whole number: 5% of 1019 is 50.95 and stays at 50, while 1020 gives
// 51, the first value above the floor. A setting wins even when it is below 50.
TEST(LeftoverDeleteLimit, IsTheSettingElseTheLargerOf50And5PercentOfTheAssetsHeld) {
  struct Case {
    std::optional<std::int64_t> setting;
    std::int64_t held;
    std::int64_t limit;
  };
  std::vector<Case> cases;
  cases.push_back({std::nullopt, 0, 50});
  cases.push_back({std::nullopt, 1000, 50});
  cases.push_back({std::nullopt, 1019, 50});
  cases.push_back({std::nullopt, 1020, 51});
  cases.push_back({std::nullopt, 40000, 2000});
  cases.push_back({7, 40000, 7});
  cases.push_back({0, 40000, 0});  // no limit
  for (const Case& c : cases) {
    // -1 stands for an absent setting in the failure message.
    EXPECT_EQ(larkbridge::leftoverDeleteLimit(c.setting, c.held), c.limit)
        << c.setting.value_or(-1) << " " << c.held;
  }
}

}  // namespace
