#include "os/temporary_names.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

namespace {

TEST(TemporaryNames, NamesAreDistinctAndCarryTheirOwner) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string name = os::temporary_name(".plovik-transfer-");
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_EQ(os::temporary_name_owner(name, ".plovik-transfer-"), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(os::temporary_name_owner(name, ".plovik-rename-"), std::nullopt);
  }
}

TEST(TemporaryNames, OnlyTheWholeFormHasAnOwner) {
  const struct {
    const char* name;
    std::optional<std::uint32_t> owner;
  } cases[] = {
      {".plovik-transfer-42-1700000000-7", 42},
      {".plovik-transfer-42-1700000000-7-report.pdf", 42},
      {".plovik-transfer-42-1700000000", std::nullopt},
      {".plovik-transfer-42", std::nullopt},
      {".plovik-transfer--1-2-3", std::nullopt},
      {".plovik-transfer-0-1-2", std::nullopt},
      {".plovik-transfer-99999999999-1-2", std::nullopt},
      {"plovik-transfer-42-1-2", std::nullopt},
      {"report.pdf", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(os::temporary_name_owner(c.name, ".plovik-transfer-"), c.owner) << c.name;
}

// A killed program's parent may collect it only later: until then it is a zombie, which has ended, so what
// it left is taken up by the next start.
TEST(TemporaryNames, OwnProcessRunsAndAnEndedChildDoesNotBeforeOrAfterItIsCollected) {
  EXPECT_TRUE(os::process_is_running(static_cast<std::uint32_t>(::getpid())));
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  EXPECT_TRUE(os::process_is_running(static_cast<std::uint32_t>(child)));
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  // Waits for the end without collecting the child: it stays a zombie.
  siginfo_t ended{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(os::process_is_running(static_cast<std::uint32_t>(child)));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(os::process_is_running(static_cast<std::uint32_t>(child)));
  EXPECT_FALSE(os::process_is_running(0));
}

}  // namespace
