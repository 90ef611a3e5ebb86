/*
 * Checks the store of folder comparisons: ids asked for in one millisecond stay distinct, a
 * comparison can be taken once, and a sixth kept one clears the five before it.
 */
#include "state/comparisons.h"

#include <gtest/gtest.h>

namespace state {
namespace {

analysis::FolderComparison named(std::string id) {
  analysis::FolderComparison comparison;
  comparison.id = std::move(id);
  return comparison;
}

TEST(ComparisonsTest, IdsMadeInOneMillisecondDiffer) {
  Comparisons comparisons;
  EXPECT_EQ(comparisons.next_id(1'700'000'000'123), "compare-1700000000123-1");
  EXPECT_EQ(comparisons.next_id(1'700'000'000'123), "compare-1700000000123-2");
}

TEST(ComparisonsTest, ASixthDropsTheFiveBeforeAndATakenOneIsGone) {
  Comparisons comparisons;
  for (const char* id : {"c1", "c2", "c3", "c4", "c5"}) comparisons.keep(named(id));
  EXPECT_EQ(comparisons.take("c5").value_or(named("none")).id, "c5");
  EXPECT_FALSE(comparisons.take("c5").has_value());
  // Taking c5 left four, so keeping it again makes five and c6 is the sixth.
  comparisons.keep(named("c5"));
  comparisons.keep(named("c6"));
  for (const char* id : {"c1", "c2", "c3", "c4", "c5"}) EXPECT_FALSE(comparisons.take(id).has_value()) << id;
  EXPECT_TRUE(comparisons.take("c6").has_value());
}

}  // namespace
}  // namespace state
