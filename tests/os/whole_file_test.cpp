#include "os/whole_file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "os/temporary_names.h"
#include "os/unix_socket.h"
#include "support/temp_dir.h"

namespace os {
namespace {

TEST(ReadFile, GivesTheWholeRegularFileOrTheReasonItCannot) {
  testing_support::TempDir dir;
  dir.write("four", "abcd");
  dir.write("folder/x", "");
  ASSERT_EQ(::mkfifo((dir.str() + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("four", (dir.str() + "/link").c_str()), 0);
  struct Case {
    std::string name;
    std::size_t limit;
    SysResult<std::string> expected;
    FinalLink link = FinalLink::follow;
  };
  const Case cases[] = {
      {"four", 4, std::string("abcd")},
      {"four", kAnySize, std::string("abcd")},
      {"four", 3, tl::unexpected(EFBIG)},
      {"missing", 4, tl::unexpected(ENOENT)},
      {"folder", 4, tl::unexpected(EISDIR)},
      // Never opened for reading, so no writer is waited for.
      {"fifo", 4, tl::unexpected(EINVAL)},
      {"link", 4, std::string("abcd")},
      {"link", 4, tl::unexpected(ELOOP), FinalLink::refuse},
      {"four", 4, std::string("abcd"), FinalLink::refuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " limit " + std::to_string(c.limit) + (c.link == FinalLink::refuse ? " no link" : ""));
    EXPECT_EQ(read_file(dir.str() + "/" + c.name, c.limit, c.link), c.expected);
  }
}

TEST(ReadFile, ReadsPseudoFilesOfProc) {
  SysResult<std::string> status = read_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status) << status.error();
  EXPECT_NE(status->find("Pid:"), std::string::npos);
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

/// Forks a child that writes `bytes` into `folder` as "target" and is killed by SIGXFSZ part way through,
/// the way any kill mid-write ends a writer. Answers the child's process id once it has been reaped.
pid_t writer_killed_mid_write(const std::string& folder, std::size_t bytes) {
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_DFL);
    (void)write_file_atomically(folder, "target", std::string(bytes, 'x'), AtomicWriteMode::replace);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
  return child;
}

TEST(WriteFileAtomically, ATemporaryLeftByAKilledWriterGoesWithTheNextRunsFirstWriteThere) {
  testing_support::TempDir dir;
  dir.write("target", "before");
  const pid_t writer = writer_killed_mid_write(dir.str(), 100000);
  std::set<std::string> left = names_in(dir.str());
  ASSERT_EQ(left.size(), 2u);
  left.erase("target");
  EXPECT_EQ(temporary_name_owner(*left.begin(), kWholeFileTemporaryPrefix), static_cast<std::uint32_t>(writer));
  EXPECT_EQ(read_file(dir.str() + "/target", kAnySize), std::string("before"));

  ASSERT_TRUE(write_file_atomically(dir.str(), "target", "after", AtomicWriteMode::replace));
  EXPECT_EQ(names_in(dir.str()), std::set<std::string>{"target"});
  EXPECT_EQ(read_file(dir.str() + "/target", kAnySize), std::string("after"));
}

TEST(RemoveAbandonedTemporaries, RemovesOnlyTheFilesOfWritersThatAreGone) {
  testing_support::TempDir dir;
  const std::string prefix(kWholeFileTemporaryPrefix);
  const pid_t gone = writer_killed_mid_write(dir.str(), 100000);
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t running = ::fork();
  if (running == 0) {
    ::close(hold[1]);
    char byte;
    (void)::read(hold[0], &byte, 1);
    ::_exit(0);
  }
  ::close(hold[0]);
  const std::string gone_second = prefix + std::to_string(gone) + "-5-9";
  const std::string of_running = prefix + std::to_string(running) + "-1-1";
  const std::string own = prefix + std::to_string(process_id()) + "-1-1";
  const std::string not_of_the_form = prefix + "note";
  const std::string folder_of_gone = prefix + std::to_string(gone) + "-7-7";
  for (const std::string& name : {gone_second, of_running, own, not_of_the_form}) dir.write(name, "x");
  dir.write(folder_of_gone + "/inner", "x");
  ASSERT_EQ(::symlink("target", (dir.str() + "/" + prefix + std::to_string(gone) + "-8-8").c_str()), 0);

  EXPECT_EQ(remove_abandoned_temporaries(dir.str()), 2u);
  EXPECT_EQ(names_in(dir.str()), (std::set<std::string>{of_running, own, not_of_the_form, folder_of_gone,
                                                        prefix + std::to_string(gone) + "-8-8"}));
  EXPECT_EQ(remove_abandoned_temporaries(dir.str() + "/missing"), 0u);

  ::close(hold[1]);
  ::waitpid(running, nullptr, 0);
}

}  // namespace
}  // namespace os
