#include "os/whole_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/temporary_names.h"
#include "os/unix_socket.h"
#include "support/temp_dir.h"

namespace os {
namespace {

/// `size` bytes that differ from one 64 KiB piece to the next, so a piece read twice or left out shows.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t index = 0; index < size; ++index) bytes[index] = static_cast<char>('a' + (index * 7 + index / 65'536) % 26);
  return bytes;
}

TEST(ReadFile, GivesTheWholeRegularFileOrTheReasonItCannot) {
  testing_support::TempDir dir;
  dir.write("four", "abcd");
  dir.write("empty", "");
  // The size of the first room a file of unknown size gets, and a file read past several doublings.
  const std::string piece = patterned(65'536);
  const std::string large = patterned(200'001);
  dir.write("piece", piece);
  dir.write("large", large);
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
      {"empty", 0, std::string()},
      {"empty", kAnySize, std::string()},
      {"piece", 65'536, piece},
      {"piece", 65'535, tl::unexpected(EFBIG)},
      {"large", kAnySize, large},
      {"large", 200'001, large},
      {"large", 200'000, tl::unexpected(EFBIG)},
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

TEST(ReadFile, ReadsWholeAPseudoFileWhoseStatusTellsNoSize) {
  // A child's /proc environ tells 0 bytes in its status; an environment of 400 KB is read past several
  // doublings of the room it is read into, and its limit holds as a regular file's does.
  std::vector<std::string> variables;
  std::string expected;
  for (int index = 0; index < 4; ++index) {
    variables.push_back("BIG" + std::to_string(index) + "=" + patterned(100'000));
    expected += variables.back();
    expected += '\0';
  }
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  char program[] = "/bin/cat";
  char* arguments[] = {program, nullptr};
  int started[2];
  int input[2];
  ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(input[0], 0);
    ::execve(program, arguments, environment.data());
    const char failed = 1;
    (void)::write(started[1], &failed, 1);
    ::_exit(127);
  }
  ::close(started[1]);
  ::close(input[0]);
  // The end of the pipe closes when the child's program is running (or it failed and said so).
  char failed = 0;
  const ssize_t told = ::read(started[0], &failed, 1);
  ::close(started[0]);
  EXPECT_EQ(told, 0) << "the child's program did not start";
  if (told == 0) {
    const std::string path = "/proc/" + std::to_string(child) + "/environ";
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0);
    EXPECT_EQ(read_file(path, kAnySize), expected);
    EXPECT_EQ(read_file(path, expected.size()), expected);
    EXPECT_EQ(read_file(path, expected.size() - 1), SysResult<std::string>(tl::unexpected(EFBIG)));
  }
  ::close(input[1]);
  int ended = 0;
  EXPECT_EQ(::waitpid(child, &ended, 0), child);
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
