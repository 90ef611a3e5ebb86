#include "os/whole_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace os
