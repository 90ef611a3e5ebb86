/*
 * Checks an advisory file lock through its three entry points: a probe, an immediate attempt and
 * an attempt with a time limit. The lock belongs to an open file description, so a single process
 * can play both holder and rival by opening the path twice. Each test uses a fresh folder.
 */
#include "os/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_dir.h"

namespace os {
namespace {

TEST(FileLockTest, OneHolderAtATimeAcrossDescriptors) {
  testing_support::TempDir dir;
  const std::string path = dir.str() + "/x.lock";
  EXPECT_FALSE(is_file_locked(path));  // missing: nobody holds it, and probing creates nothing
  EXPECT_FALSE(std::filesystem::exists(path));

  auto held = try_lock_file(path);
  ASSERT_TRUE(held);
  // Without close-on-exec, a program started meanwhile could inherit the descriptor and keep the
  // lock held.
  EXPECT_TRUE(fcntl(held->get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(is_file_locked(path));
  // A second open description of the same file is refused, also in the same process.
  auto second = try_lock_file(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), EWOULDBLOCK);
  // The holder never lets go during these 30 ms, so the wait must end with the same error as the
  // immediate attempt.
  auto waited = lock_file_within(path, std::chrono::milliseconds(30));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), EWOULDBLOCK);

  // Closing the only descriptor of the description releases the lock.
  held->reset();
  EXPECT_FALSE(is_file_locked(path));
  EXPECT_TRUE(lock_file_within(path, std::chrono::milliseconds(30)));
}

TEST(FileLockTest, AProbeOnAReadOnlyFileAndAnExistingFileKeptWhole) {
  testing_support::TempDir dir;
  const std::string path = dir.str() + "/x.lock";
  dir.write("x.lock", "kept");
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  const int outside = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(outside, 0);
  // Taken with flock directly, so the probe is tested against a holder that did not use this API.
  ASSERT_EQ(::flock(outside, LOCK_EX), 0);
  EXPECT_TRUE(is_file_locked(path));
  ::close(outside);
  EXPECT_FALSE(is_file_locked(path));
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  EXPECT_TRUE(try_lock_file(path));
  EXPECT_EQ(testing_support::read_file(path), "kept");  // never truncated
}

TEST(FileLockTest, ALinkInPlaceOfTheLockFileIsRefused) {
  testing_support::TempDir dir;
  dir.write("target", "");
  std::filesystem::create_symlink(dir.path() / "target", dir.path() / "x.lock");
  auto locked = try_lock_file(dir.str() + "/x.lock");
  ASSERT_FALSE(locked);
  // ELOOP is what open reports for a symbolic link under O_NOFOLLOW.
  EXPECT_EQ(locked.error(), ELOOP);
}

}  // namespace
}  // namespace os
