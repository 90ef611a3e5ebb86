#include "search/running.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace search {
namespace {

TEST(RecentlyMadeTest, GivesWhatItKeptAndLetsGoOfTheOneUsedLongestAgo) {
  RecentlyMade<int, std::string, 2> recent;
  struct Step {
    int key;
    bool fails;
    bool made;  ///< the value is made anew, not given from what was kept
  };
  const std::vector<Step> steps = {
      {1, false, true},
      {2, false, true},
      {1, false, false},
      {3, false, true},  // 2, used longest ago, goes
      {1, false, false},
      {2, false, true},  // 3 goes
      {3, false, true},  // 1 goes
      {2, false, false},
      {4, true, true},   // a failure is kept by nobody: 2 and 3 stay
      {3, false, false},
      {4, false, true},
      {4, false, false},
  };
  for (std::size_t index = 0; index < steps.size(); ++index) {
    const Step& step = steps[index];
    SCOPED_TRACE("step " + std::to_string(index) + ", key " + std::to_string(step.key));
    bool made = false;
    auto value = recent.get(step.key, [&]() -> base::Result<std::string> {
      made = true;
      if (step.fails) return base::fail("cannot make it");
      return "value " + std::to_string(step.key);
    });
    EXPECT_EQ(made, step.made);
    if (step.fails) {
      ASSERT_FALSE(value.has_value());
      EXPECT_EQ(value.error().message, "cannot make it");
    } else {
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(*value, "value " + std::to_string(step.key));
    }
  }
}

}  // namespace
}  // namespace search
