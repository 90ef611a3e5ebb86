// Trees copied between this computer and an SFTP host, several files at once: every file arrives whole,
// and a file that fails fails the whole copy with its own kind, leaving nothing under the target's name
// and no hidden file or folder beside it.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "sftp_server_peer.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "transfer/across.h"
#include "vfs_testing/fault_fs.h"

namespace sshfs {
namespace {

namespace fs = std::filesystem;
using testing_support::FailsWith;
using testing_support::IsOk;

// Folder "tree" with 48 files of a few KiB in the folder itself and two below it.
void make_tree(const fs::path& root) {
  for (int i = 0; i < 48; ++i) {
    const fs::path folder = root / (i % 3 == 0 ? "" : i % 3 == 1 ? "a" : "a/b");
    fs::create_directories(folder);
    std::ofstream(folder / ("file-" + std::to_string(i)), std::ios::binary)
        << std::string(4096 + i, static_cast<char>('a' + i % 26));
  }
  // Whole seconds in the past, the unit the protocol keeps.
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const char* folder : {"a/b", "a"}) {
    fs::last_write_time(root / folder, std::chrono::floor<std::chrono::seconds>(past));
  }
}

// Every entry below `root` with its content, and each folder with its modification time: a folder is
// given its time only after the last file inside it was written.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    files[relative] = entry.is_directory()
                          ? "/ " + std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count())
                          : testing_support::read_file(entry.path());
  }
  return files;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

enum class Direction { upload, download };

TEST(TreeTransfer, FilesInFlightArriveWholeOrTheTreeFailsWhole) {
  struct Case {
    const char* name;
    Direction direction;
    bool fault;
  };
  const Case cases[] = {
      {"upload", Direction::upload, false},
      {"upload with an unreadable file", Direction::upload, true},
      {"download", Direction::download, false},
      {"download with a file that is no regular file", Direction::download, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir remote_dir;
    testing_support::TempDir local_dir;
    sshfs_testing::SftpServerPeer server(remote_dir.str());
    ASSERT_TRUE(server.client) << server.start_error;
    runtime::ElasticPool pool;
    std::shared_ptr<vfs::Vfs> local = std::make_shared<localfs::LocalFs>(pool);
    std::shared_ptr<vfs::Vfs> host = server.location();
    const fs::path remote = fs::canonical(remote_dir.path());
    const fs::path source_root = (c.direction == Direction::upload ? local_dir.path() : remote) / "tree";
    const fs::path target_folder = (c.direction == Direction::upload ? remote : local_dir.path()) / "into";
    make_tree(source_root);
    fs::create_directories(target_folder);
    // A file in the middle of the walk fails: a local read refused, or a FIFO on the host, which is never
    // opened there.
    const fs::path failing = source_root / "a" / "file-25";
    std::shared_ptr<vfs_testing::FaultFs> faults;
    if (c.fault && c.direction == Direction::upload) {
      faults = std::make_shared<vfs_testing::FaultFs>(local);
      faults->add(vfs_testing::Fault{vfs_testing::Fault::Kind::fail, "read", failing.string(),
                                     {base::ErrorKind::permission, "refused"}});
      local = faults;
    }
    if (c.fault && c.direction == Direction::download) {
      fs::remove(failing);
      ASSERT_EQ(::mkfifo(failing.c_str(), 0600), 0);
    }
    const vfs::TransferEnd local_end{local, "local://", ""};
    const vfs::TransferEnd host_end{host, "ssh://testhost", ""};
    vfs::TransferEnd source = c.direction == Direction::upload ? local_end : host_end;
    vfs::TransferEnd target = c.direction == Direction::upload ? host_end : local_end;
    source.path = source_root.string();
    target.path = (target_folder / "tree").string();

    vfs::OperationControl control;
    const base::Status copied = transfer::copy_across(pool, source, target, control);
    if (!c.fault) {
      ASSERT_THAT(copied, IsOk());
      EXPECT_EQ(files_below(target_folder / "tree"), files_below(source_root));
      EXPECT_EQ(control.transferred_bytes.load(), 48u * 4096 + 47 * 48 / 2);
    } else {
      const base::ErrorKind kind =
          c.direction == Direction::upload ? base::ErrorKind::permission : base::ErrorKind::invalid_input;
      EXPECT_THAT(copied, FailsWith(kind));
      EXPECT_NE(copied.error().message.find(failing.string()), std::string::npos) << copied.error().message;
      EXPECT_EQ(names_in(target_folder), std::vector<std::string>{});
    }
    if (faults) faults->release();
  }
}

}  // namespace
}  // namespace sshfs
