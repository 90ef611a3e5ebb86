// A local listing of a folder that holds the mount point of a network file system whose server has stopped:
// a real sshfs mount (its SFTP side a local sftp-server, so no ssh login is needed), its sshfs process
// stopped with SIGSTOP so that every request to it waits. The whole and the streamed listing answer with
// that entry's child count absent. Skipped with a message where the mount cannot be made.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "os/mounts.h"
#include "runtime/pool.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

bool mounted_at(const std::string& point, const std::string& type) {
  for (const os::MountEntry& mount : os::read_mounts()) {
    if (mount.mount_point == point && mount.file_system == type) return true;
  }
  return false;
}

/// sshfs in the foreground over a local sftp-server, mounted at `point`; stopped and unmounted when it goes.
class StoppableSshfs {
 public:
  StoppableSshfs(const std::string& served, const std::string& point, const std::string& work) {
    if (!fs::exists("/usr/bin/sshfs") || !fs::exists(kSftpServer)) {
      failure_ = "sshfs or sftp-server is not installed (Debian packages sshfs and openssh-sftp-server)";
      return;
    }
    if (!fs::exists("/dev/fuse") || geteuid() != 0) {
      failure_ = "a FUSE mount needs /dev/fuse and root here";
      return;
    }
    // sshfs runs this in place of ssh: the SFTP session goes straight to a local sftp-server.
    const std::string command = work + "/sftp-direct";
    std::ofstream(command) << "#!/bin/sh\nexec " << kSftpServer << "\n";
    fs::permissions(command, fs::perms::owner_all);
    std::vector<std::string> args{"sshfs", "-f", "-o", "ssh_command=" + command, "local:" + served, point};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, "/usr/bin/sshfs", nullptr, nullptr, argv.data(), environ) != 0) {
      failure_ = "sshfs did not start";
      pid_ = -1;
      return;
    }
    point_ = point;
    if (!testing_support::eventually([&] { return mounted_at(point, "fuse.sshfs"); })) failure_ = "sshfs did not mount";
  }
  ~StoppableSshfs() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    if (mounted_at(point_, "fuse.sshfs")) {
      pid_t unmount = -1;
      std::vector<std::string> args{"fusermount", "-u", "-z", point_};
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      if (posix_spawnp(&unmount, "fusermount", nullptr, nullptr, argv.data(), environ) == 0) waitpid(unmount, nullptr, 0);
    }
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  StoppableSshfs(const StoppableSshfs&) = delete;
  StoppableSshfs& operator=(const StoppableSshfs&) = delete;

  const std::optional<std::string>& failure() const { return failure_; }
  void stop() { kill(pid_, SIGSTOP); }
  void resume() { kill(pid_, SIGCONT); }

 private:
  pid_t pid_ = -1;
  std::string point_;
  std::optional<std::string> failure_;
};

/// The entries of the streamed listing of `path` as its receiver ends up with them: each folder as its
/// repeat with the child count gives it.
base::Result<std::vector<vfs::FileMeta>> streamed_listing(localfs::LocalFs& local, const std::string& path) {
  auto stream = local.list_dir_stream(path);
  if (!stream) return base::fail(stream.error());
  std::vector<vfs::FileMeta> entries;
  while (auto item = (*stream)->next()) {
    if (!*item) return base::fail(item->error());
    for (vfs::FileMeta& entry : (*item)->entries) {
      auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.path == entry.path; });
      if ((*item)->repeats && same != entries.end()) {
        *same = std::move(entry);
      } else {
        entries.push_back(std::move(entry));
      }
    }
  }
  return entries;
}

TEST(NetworkMountListing, AStoppedMountPointIsListedWithoutItsCount) {
  TempDir dir;
  fs::create_directories(dir.path() / "listed" / "mount");
  fs::create_directories(dir.path() / "listed" / "plain" / "inner");
  dir.write("served/a.txt", "a");
  StoppableSshfs sshfs(dir.str() + "/served", dir.str() + "/listed/mount", dir.str());
  if (sshfs.failure()) GTEST_FAIL() << *sshfs.failure();
  runtime::BlockingPool pool(2);
  localfs::LocalFs local(pool);
  // Once while the server answers, so its attributes are what the file system last learnt.
  ASSERT_TRUE(local.list_dir(dir.str() + "/listed").has_value());
  sshfs.stop();

  using Listing = std::function<base::Result<std::vector<vfs::FileMeta>>(const std::string&)>;
  const std::pair<const char*, Listing> listings[] = {
      {"whole listing", [&](const std::string& path) { return local.list_dir(path); }},
      {"streamed listing", [&](const std::string& path) { return streamed_listing(local, path); }},
  };
  for (const auto& [label, list] : listings) {
    SCOPED_TRACE(label);
    auto listing = std::async(std::launch::async, [&, list = list] { return list(dir.str() + "/listed"); });
    // A listing held by the stopped server would never end: the server goes on again before failing.
    const bool answered = listing.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!answered) sshfs.resume();
    ASSERT_TRUE(answered) << "the listing waited for the stopped server";
    const auto entries = listing.get();
    ASSERT_TRUE(entries.has_value()) << entries.error().message;
    ASSERT_EQ(entries->size(), 2u);
    for (const vfs::FileMeta& entry : *entries) {
      SCOPED_TRACE(entry.name);
      EXPECT_TRUE(entry.is_dir);
      EXPECT_EQ(entry.child_count, entry.name == "plain" ? std::optional<std::uint32_t>(1) : std::nullopt);
    }
  }
}

}  // namespace
