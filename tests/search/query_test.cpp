/*
 * Checks that effective_limit raises 0 to 1, cuts 25'000 to 10'000 and keeps 7.
 */
#include "search/query.h"

#include <gtest/gtest.h>

namespace search {
namespace {

TEST(QueryTest, LimitIsKeptBetweenOneAndTenThousand) {
  EXPECT_EQ(effective_limit(0), 1u);
  EXPECT_EQ(effective_limit(25'000), 10'000u);
  EXPECT_EQ(effective_limit(7), 7u);
}

}  // namespace
}  // namespace search
