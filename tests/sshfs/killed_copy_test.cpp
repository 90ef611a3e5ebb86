// Copies killed part way: a child process (this test program again, running only `KilledCopyChild.Run`)
// copies three files, or the folder holding them, out of a .zip to a local folder or from a local folder up
// to the suite's sshd, and stops for good at a chosen point of the copy, where it says so in a marker file.
// The test then kills it with SIGKILL, checks that no item carries a final name without being whole, that
// what the killed run left is found as left behind (by the next start on this computer, by its age on the
// server), and runs the same copy again, which must finish.

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archivefs/zip_fs.h"
#include "localfs/local_fs.h"
#include "os/child_process.h"
#include "os/temporary_names.h"
#include "router/router.h"
#include "sshd_peer.h"
#include "sshfs/sftp_fs.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "transfer/across.h"
#include "transfer/copy_file.h"
#include "transfer/leftovers.h"
#include "transfer/write_journal.h"
#include "vfs/forwarding_fs.h"
#include "vfs_testing/mem_fs.h"

namespace sshfs {
namespace {

namespace fs = std::filesystem;
using testing_support::IsOk;

constexpr std::string_view kChildFlag = "--plovik-killed-copy";
const std::vector<std::string> kNames = {"first.bin", "second.bin", "third.bin"};
constexpr std::size_t kFileSize = 1 << 20;
/// The read that `KillPoint::read` names when the child stops after the last byte was read: at the
/// source's stat that follows, before the file takes its name.
constexpr int kAfterTheData = -1;

std::string content_of(std::size_t file) {
  std::string bytes(kFileSize, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + file * 7) ^ (i >> 11));
  return bytes;
}

ssh_config::SshConfigHost host_at(int port) {
  return ssh_config::SshConfigHost{"testhost", "127.0.0.1", "root", static_cast<std::uint16_t>(port), std::nullopt};
}

/// Where the child stops: before the given read of the given file (0-based), or after its data.
struct KillPoint {
  std::size_t file;
  int read;
};

/// A source that stops the process for good at the kill point, once it has written the marker file.
class StoppingFs final : public vfs::ForwardingFs {
 public:
  StoppingFs(std::shared_ptr<vfs::Vfs> inner, std::string stop_path, int stop_read, std::string marker)
      : vfs::ForwardingFs(std::move(inner)),
        stop_path_(std::move(stop_path)),
        stop_read_(stop_read),
        marker_(std::move(marker)) {}

  base::Result<vfs::TransferReader> open_read_for_transfer(const std::string& path) override {
    auto opened = inner()->open_read_for_transfer(path);
    if (!opened || path != stop_path_) return opened;
    opened->stream = std::make_unique<Reader>(*this, std::move(opened->stream));
    return opened;
  }

  base::Result<vfs::FileMeta> stat(const std::string& path) override {
    if (path == stop_path_ && stop_read_ == kAfterTheData && read_to_end_) stop();
    return inner()->stat(path);
  }

 private:
  class Reader final : public vfs::ByteReader {
   public:
    Reader(StoppingFs& owner, std::unique_ptr<vfs::ByteReader> inner) : owner_(owner), inner_(std::move(inner)) {}
    base::Result<std::size_t> read(char* buffer, std::size_t size) override {
      if (reads_++ == owner_.stop_read_) owner_.stop();
      auto got = inner_->read(buffer, size);
      if (got && *got == 0) owner_.read_to_end_ = true;
      return got;
    }

   private:
    StoppingFs& owner_;
    std::unique_ptr<vfs::ByteReader> inner_;
    int reads_ = 0;
  };

  [[noreturn]] void stop() {
    std::ofstream(marker_) << "stopped";
    for (;;) ::pause();
  }

  std::string stop_path_;
  int stop_read_;
  std::string marker_;
  std::atomic<bool> read_to_end_{false};
};

/// One copy of the three files: `source_folder` of `source` to `target_folder` of `target`, file by file
/// as the transfer engine hands a selection to the cross-location copy.
void copy_files(runtime::ElasticPool& pool, std::shared_ptr<vfs::Vfs> source, const std::string& source_prefix,
                const std::string& source_folder, std::shared_ptr<vfs::Vfs> target, const std::string& target_prefix,
                const std::string& target_folder) {
  for (const std::string& name : kNames) {
    if (target->exists(target_folder + "/" + name)) continue;  // a retry copies what is missing
    vfs::OperationControl control;
    ASSERT_THAT(transfer::copy_across(pool, vfs::TransferEnd{source, source_prefix, source_folder + "/" + name},
                                      vfs::TransferEnd{target, target_prefix, target_folder + "/" + name}, control),
                IsOk())
        << name;
  }
}

/// The arguments after the child flag in this process's command line.
std::vector<std::string> child_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> all;
  for (std::string one; std::getline(in, one, '\0');) all.push_back(one);
  auto flag = std::find(all.begin(), all.end(), kChildFlag);
  if (flag == all.end()) return {};
  return std::vector<std::string>(flag + 1, all.end());
}

/// One copy of the folder holding the three files: `source_folder` of `source` to `target_folder`/files of
/// `target`, as the transfer engine hands a folder to the cross-location copy.
void copy_tree(runtime::ElasticPool& pool, std::shared_ptr<vfs::Vfs> source, const std::string& source_prefix,
               const std::string& source_folder, std::shared_ptr<vfs::Vfs> target, const std::string& target_prefix,
               const std::string& target_folder) {
  vfs::OperationControl control;
  ASSERT_THAT(transfer::copy_across(pool, vfs::TransferEnd{source, source_prefix, source_folder},
                                    vfs::TransferEnd{target, target_prefix, target_folder + "/files"}, control),
              IsOk());
}

// The child's side: "zip" archive target-folder marker file read, "sftp" source-folder target-folder
// port marker file read; "zip-tree" and "sftp-tree" copy the folder, "zip-tree" noting its writing in the
// journal folder that follows the target folder.
TEST(KilledCopyChild, Run) {
  std::vector<std::string> arguments = child_arguments();
  if (arguments.empty()) GTEST_SKIP() << "runs only as the child of KilledCopyTest";
  runtime::ElasticPool pool;
  auto local = std::make_shared<localfs::LocalFs>(pool);
  const std::string& marker = arguments.end()[-3];
  const std::size_t file = std::stoul(arguments.end()[-2]);
  const int read = std::stoi(arguments.end()[-1]);
  if (arguments[0] == "zip") {
    auto archive = std::make_shared<archivefs::ZipFS>(arguments[1], pool);
    auto stopping = std::make_shared<StoppingFs>(archive, "/files/" + kNames[file], read, marker);
    copy_files(pool, stopping, "zip://" + arguments[1] + "::", "/files", local, "local://", arguments[2]);
  } else if (arguments[0] == "zip-tree") {
    transfer::WriteJournal journal(arguments[3]);
    auto note = journal.note_writing("local://" + arguments[2], {"files"});
    ASSERT_TRUE(note) << note.error().message;
    auto archive = std::make_shared<archivefs::ZipFS>(arguments[1], pool);
    auto stopping = std::make_shared<StoppingFs>(archive, "/files/" + kNames[file], read, marker);
    copy_tree(pool, stopping, "zip://" + arguments[1] + "::", "/files", local, "local://", arguments[2]);
  } else if (arguments[0] == "sftp-tree") {
    auto location = connect(host_at(std::stoi(arguments[3])));
    ASSERT_TRUE(location) << location.error().message;
    auto stopping = std::make_shared<StoppingFs>(local, arguments[1] + "/" + kNames[file], read, marker);
    copy_tree(pool, stopping, "local://", arguments[1], *location, "ssh://testhost", arguments[2]);
  } else {
    auto location = connect(host_at(std::stoi(arguments[3])));
    ASSERT_TRUE(location) << location.error().message;
    auto stopping = std::make_shared<StoppingFs>(local, arguments[1] + "/" + kNames[file], read, marker);
    copy_files(pool, stopping, "local://", arguments[1], *location, "ssh://testhost", arguments[2]);
  }
  FAIL() << "the copy passed its stop point";
}

class KilledCopyTest : public sshfs_testing::SshdSuite {
 protected:
  void SetUp() override {
    SshdSuite::SetUp();
    const fs::path files = work.path() / "files";
    fs::create_directories(files);
    for (std::size_t n = 0; n < kNames.size(); ++n) std::ofstream(files / kNames[n], std::ios::binary) << content_of(n);
    archive = work.str() + "/files.zip";
    ASSERT_EQ(sshfs_testing::run_program({"sh", "-c", "cd '" + work.str() + "' && zip -q -r files.zip files"}), 0);
  }

  /// Runs the child until it stops at `point`, then kills it; answers its pid.
  int run_and_kill(std::vector<std::string> arguments, KillPoint point) {
    const std::string marker = work.str() + "/stopped";
    fs::remove(marker);
    std::vector<std::string> argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=KilledCopyChild.Run",
                                     std::string(kChildFlag)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.insert(argv.end(), {marker, std::to_string(point.file), std::to_string(point.read)});
    os::ChildSpawn spawn;
    spawn.argv = argv;
    spawn.input = spawn.output = spawn.error = os::ChildStream::null;
    auto child = os::ChildProcess::spawn(spawn);
    EXPECT_TRUE(child) << child.error().message;
    if (!child) return 0;
    const bool stopped = testing_support::eventually([&] { return fs::exists(marker) || (*child)->has_exited(); });
    EXPECT_TRUE(stopped && fs::exists(marker)) << "the child never reached its stop point";
    (*child)->kill();
    (*child)->wait_for_exit();
    return (*child)->pid();
  }

  /// Every file under a final name in `folder` is whole; answers the hidden names left there.
  std::set<std::string> check_final_names(const fs::path& folder) {
    std::set<std::string> hidden;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      auto known = std::find(kNames.begin(), kNames.end(), name);
      if (known != kNames.end()) {
        EXPECT_EQ(testing_support::read_file(entry.path()), content_of(static_cast<std::size_t>(known - kNames.begin())))
            << name << " carries its final name but is not whole";
      } else {
        hidden.insert(name);
      }
    }
    return hidden;
  }

  /// Whether a process still holds `file` open: after a client is killed, the server's side of its
  /// connection goes on writing what had already reached it.
  static bool held_open(const fs::path& file) {
    std::error_code error;
    for (fs::directory_iterator process("/proc", error), end; !error && process != end; process.increment(error)) {
      std::error_code fd_error;
      fs::directory_iterator fd(process->path() / "fd", fd_error);
      for (; !fd_error && fd != end; fd.increment(fd_error)) {
        std::error_code link_error;
        if (fs::read_symlink(fd->path(), link_error) == file) return true;
      }
    }
    return false;
  }

  /// The hidden items in `folder`, each checked to be of the writer `pid`; nothing under the final name
  /// "files" but a whole copy of the folder.
  std::vector<fs::path> hidden_of(const fs::path& folder, int pid) {
    std::vector<fs::path> hidden;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name == "files") {
        ADD_FAILURE() << "the folder carries its final name before it is whole";
        continue;
      }
      EXPECT_EQ(os::temporary_name_owner(name, transfer::kTemporaryPrefix), static_cast<std::uint32_t>(pid)) << name;
      hidden.push_back(entry.path());
    }
    return hidden;
  }

  void expect_whole_tree(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"files"}) << "the retry left hidden items";
    expect_complete(folder / "files");
  }

  void expect_complete(const fs::path& folder) {
    EXPECT_THAT(check_final_names(folder), testing::IsEmpty()) << "the retry left hidden files";
    for (std::size_t n = 0; n < kNames.size(); ++n) EXPECT_EQ(testing_support::read_file(folder / kNames[n]), content_of(n));
  }

  testing_support::TempDir work;
  std::string archive;
};

const KillPoint kKillPoints[] = {{0, 0}, {0, 5}, {1, 9}, {2, kAfterTheData}};

std::string point_text(const KillPoint& point) {
  return "file " + std::to_string(point.file) + " read " + std::to_string(point.read);
}

TEST_F(KilledCopyTest, ACopyOutOfAZipKilledAnywhereLeavesNoHalfFileAndTheRetryCleansUp) {
  int round = 0;
  for (const KillPoint& point : kKillPoints) {
    SCOPED_TRACE(point_text(point));
    const fs::path target = work.path() / ("out" + std::to_string(round++));
    fs::create_directories(target);
    const int pid = run_and_kill({"zip", archive, target.string()}, point);
    std::set<std::string> hidden = check_final_names(target);
    for (const std::string& name : hidden) {
      EXPECT_EQ(os::temporary_name_owner(name, transfer::kTemporaryPrefix), static_cast<std::uint32_t>(pid)) << name;
    }
    EXPECT_EQ(hidden.size(), 1u) << "the file being copied is under a hidden name";

    runtime::ElasticPool pool;
    copy_files(pool, std::make_shared<archivefs::ZipFS>(archive, pool), "zip://" + archive + "::", "/files",
               std::make_shared<localfs::LocalFs>(pool), "local://", target.string());
    expect_complete(target);
  }
}

TEST_F(KilledCopyTest, AnSftpUploadKilledAnywhereLeavesNoHalfFileAndTheRetryCleansUp) {
  sshfs_testing::ScopedPath path(peer->wrapper_path());
  const std::string source = (work.path() / "files").string();
  int round = 0;
  for (const KillPoint& point : kKillPoints) {
    SCOPED_TRACE(point_text(point));
    const fs::path target = fs::path(peer->served_folder()) / ("up" + std::to_string(round++));
    fs::create_directories(target);
    const int pid = run_and_kill({"sftp", source, target.string(), std::to_string(peer->port())}, point);
    std::set<std::string> hidden = check_final_names(target);
    for (const std::string& name : hidden) {
      EXPECT_EQ(os::temporary_name_owner(name, transfer::kTemporaryPrefix), static_cast<std::uint32_t>(pid)) << name;
      // A server's hidden file goes only once it has stayed unchanged for a while (a copy of another
      // machine may be writing it): this one is made to look left long ago, once the server has stopped
      // writing it.
      const fs::path file = fs::canonical(target / name);
      EXPECT_TRUE(testing_support::eventually([&] { return !held_open(file); })) << "the server still writes " << name;
      const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
      EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    EXPECT_EQ(hidden.size(), 1u) << "the file being copied is under a hidden name";

    runtime::ElasticPool pool;
    auto location = connect(host_at(peer->port()));
    ASSERT_TRUE(location) << location.error().message;
    copy_files(pool, std::make_shared<localfs::LocalFs>(pool), "local://", source, *location, "ssh://testhost",
               target.string());
    expect_complete(target);
    close_session(**location);
  }
}

}  // namespace
}  // namespace sshfs

namespace sshfs {
namespace {

/// Kill points inside the folder copy, each after the hidden tree has members: within a file, and after a
/// whole file.
const KillPoint kTreeKillPoints[] = {{0, 5}, {1, 9}, {2, kAfterTheData}};

/// Makes every item of the tree at `root` look unchanged for an hour, the innermost first.
void age_tree(const fs::path& root) {
  std::vector<fs::path> items;
  for (const auto& entry : fs::recursive_directory_iterator(root)) items.push_back(entry.path());
  items.push_back(root);
  const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    EXPECT_EQ(::utimensat(AT_FDCWD, it->c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << *it;
  }
}

TEST_F(KilledCopyTest, AFolderCopiedOutOfAZipAndKilledIsHiddenUntilWholeAndTheStartRemovesIt) {
  int round = 0;
  for (const KillPoint& point : kTreeKillPoints) {
    SCOPED_TRACE(point_text(point));
    const fs::path target = work.path() / ("tree" + std::to_string(round));
    const std::string journal = work.str() + "/journal" + std::to_string(round++);
    fs::create_directories(target);
    const int pid = run_and_kill({"zip-tree", archive, target.string(), journal}, point);
    const std::vector<fs::path> hidden = hidden_of(target, pid);
    ASSERT_EQ(hidden.size(), 1u) << "the folder is built under one hidden name";
    EXPECT_FALSE(fs::is_empty(hidden[0])) << "killed before the hidden folder had members";

    // The next start: the journal names where the killed process wrote.
    runtime::ElasticPool pool;
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(pool);
    parts.recycle_bin = std::make_shared<vfs_testing::MemFs>();
    router::Router locations(std::move(parts));
    EXPECT_EQ(transfer::clean_up_after_ended_processes(journal, locations), 1u);
    EXPECT_TRUE(fs::is_empty(target)) << "a temporary is left after the start";

    copy_tree(pool, std::make_shared<archivefs::ZipFS>(archive, pool), "zip://" + archive + "::", "/files",
              std::make_shared<localfs::LocalFs>(pool), "local://", target.string());
    expect_whole_tree(target);
  }
}

TEST_F(KilledCopyTest, AFolderUploadedBySftpAndKilledIsHiddenUntilWholeAndFoundLeftBehindOnceQuiet) {
  sshfs_testing::ScopedPath path(peer->wrapper_path());
  const std::string source = (work.path() / "files").string();
  int round = 0;
  for (const KillPoint& point : kTreeKillPoints) {
    SCOPED_TRACE(point_text(point));
    const fs::path target = fs::path(peer->served_folder()) / ("uptree" + std::to_string(round++));
    fs::create_directories(target);
    const int pid = run_and_kill({"sftp-tree", source, target.string(), std::to_string(peer->port())}, point);
    const std::vector<fs::path> hidden = hidden_of(target, pid);
    ASSERT_EQ(hidden.size(), 1u) << "the folder is built under one hidden name";
    EXPECT_FALSE(fs::is_empty(hidden[0])) << "killed before the hidden folder had members";

    runtime::ElasticPool pool;
    auto location = connect(host_at(peer->port()));
    ASSERT_TRUE(location) << location.error().message;
    // Its writer is gone from this machine, but a tree that changed lately may be another machine's copy.
    EXPECT_THAT(transfer::remove_leftovers(**location, target.string(), transfer::Writers::anywhere),
                testing_support::HasValue(0u));
    ASSERT_TRUE(fs::exists(hidden[0]));
    // Once the server has stopped writing and nothing in the tree changed for long, it is left behind.
    for (const auto& entry : fs::recursive_directory_iterator(hidden[0])) {
      if (!entry.is_regular_file()) continue;
      const fs::path file = fs::canonical(entry.path());
      EXPECT_TRUE(testing_support::eventually([&] { return !held_open(file); })) << "the server still writes " << file;
    }
    age_tree(hidden[0]);
    EXPECT_THAT(transfer::remove_leftovers(**location, target.string(), transfer::Writers::anywhere),
                testing_support::HasValue(1u));
    EXPECT_TRUE(fs::is_empty(target)) << "the hidden tree is left";

    copy_tree(pool, std::make_shared<localfs::LocalFs>(pool), "local://", source, *location, "ssh://testhost",
              target.string());
    expect_whole_tree(target);
    close_session(**location);
  }
}

}  // namespace
}  // namespace sshfs
