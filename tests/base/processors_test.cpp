#include "base/processors.h"

#include <sched.h>

#include <thread>

#include <gtest/gtest.h>

namespace {

// A process held to fewer processors than are online (taskset, a container's cpuset) sizes its pools by
// the processors it may run on.
TEST(UsableProcessors, FollowTheAffinityMaskNotTheProcessorsOnline) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(base::usable_processors(), static_cast<unsigned>(CPU_COUNT(&before)));

  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned held = base::usable_processors();
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(held, 1u);
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_LT(held, std::thread::hardware_concurrency());
  }
}

}  // namespace
