#pragma once
/// A private trash for one test: the home trash in a temporary folder (on the same mount as the items the
/// test makes there), and on request a 16 MiB RAM disk as a second volume, mounted in a mount namespace of
/// this test process's own (so no other process sees it or its trash) and unmounted when the test ends.
/// Dates are read and written two hours east of UTC.

#include <sys/mount.h>
#include <unistd.h>

#include <sched.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "os/trash.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "vfs/vfs.h"

namespace localfs::testing {

class TrashFixture : public ::testing::Test {
 protected:
  TrashFixture() {
    ::setenv("TZ", "PLV-2", 1);
    ::tzset();
    config_.home_trash = temp_.str() + "/data/Trash";
    config_.uid = ::getuid();
    std::filesystem::create_directories(temp_.path() / "docs");
  }

  ~TrashFixture() override {
    if (mounted_) ::umount2(volume_.c_str(), MNT_DETACH);
  }

  /// Mounts the second volume at `volume_`; false, with the reason in `why_not_`, when this process may
  /// not (it needs root and a process that has not started other threads yet).
  bool mount_second_volume() {
    if (::geteuid() != 0) {
      why_not_ = "mounting a RAM disk needs root";
      return false;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_not_ = "no private mount namespace for this test process";
      return false;
    }
    volume_ = temp_.str() + "/volume";
    std::filesystem::create_directory(volume_);
    if (::mount("none", volume_.c_str(), "tmpfs", 0, "size=16m") != 0) {
      why_not_ = "cannot mount a RAM disk";
      return false;
    }
    mounted_ = true;
    return true;
  }

  /// The trashes the tests see: the private home trash and, once mounted, the second volume's.
  TrashPlaces places() const {
    TrashPlaces places;
    places.config = config_;
    std::vector<std::string> topdirs;
    if (mounted_) topdirs.push_back(volume_);
    places.topdirs = [topdirs] { return topdirs; };
    return places;
  }

  LocalServices services() const {
    LocalServices services;
    services.trash = places();
    return services;
  }

  std::string path(const std::string& relative) const { return temp_.str() + "/" + relative; }

  /// The entries of the Recycle Bin location `bin` by their names (the listing must succeed).
  static std::map<std::string, vfs::FileMeta> listing_by_name(vfs::Vfs& bin) {
    auto entries = bin.list_dir("/");
    EXPECT_THAT(entries, testing_support::IsOk());
    std::map<std::string, vfs::FileMeta> by_name;
    if (entries) {
      for (const vfs::FileMeta& entry : *entries) by_name[entry.name] = entry;
    }
    return by_name;
  }

  testing_support::TempDir temp_;
  os::TrashConfig config_;
  std::string volume_;
  std::string why_not_;
  bool mounted_ = false;
};

}  // namespace localfs::testing
