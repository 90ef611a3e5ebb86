// A local copy and a local move across volumes killed (SIGKILL) at several points of their run: the child
// process runs the operation, the test waits for an observable event (the hidden copy appearing, a byte
// count reached), then kills it. Afterwards no item under a final name differs from its source, and nothing
// is lost: the source of a move is whole until its destination is whole. Moves into the trash and restores
// out of it are killed the same way: after the start's repair every record has its item and every item in
// the trash its record, and every item is either at home or in the trash, whole.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "os/trash.h"
#include "runtime/pool.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "trash_fixture.h"
#include "vfs/operation_control.h"

namespace localfs {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;

constexpr std::string_view kHiddenPrefix = ".plovik-transfer-";
constexpr std::uint64_t kMiB = 1u << 20;
constexpr int kBigFiles = 4;
constexpr std::uint64_t kBigFile = 24 * kMiB;

/// Every item below `root` (links not followed): a file by its content, a folder or link by its kind.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // The item's own name: fs::relative would name a link by the item it points to.
    const std::string name = it->path().lexically_relative(root).string();
    if (it->is_symlink(error)) {
      tree[name] = "link " + fs::read_symlink(it->path(), error).string();
    } else if (it->is_directory(error)) {
      tree[name] = "folder";
    } else {
      tree[name] = read_file(it->path());
    }
  }
  return tree;
}

/// The bytes of regular files inside the hidden copies in `folder`.
std::uint64_t hidden_bytes(const fs::path& folder) {
  std::uint64_t bytes = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (!entry.path().filename().string().starts_with(kHiddenPrefix)) continue;
    if (entry.is_regular_file(error)) bytes += entry.file_size(error);
    for (auto it = fs::recursive_directory_iterator(entry.path(), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file(error)) bytes += it->file_size(error);
    }
    error.clear();
  }
  return bytes;
}

/// True when a hidden copy is in `folder`.
bool has_hidden(const fs::path& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with(kHiddenPrefix)) return true;
  }
  return false;
}

/// Removes the hidden copies a killed run left in `folder` and answers how many there were. (At start the
/// program removes those whose owner process is gone; here the test does it between runs.)
int remove_hidden(const fs::path& folder) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.path().filename().string().starts_with(kHiddenPrefix)) continue;
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(entry.path());
    ++count;
  }
  return count;
}

class LocalKillTest : public ::testing::Test {
 protected:
  std::string path(const std::string& relative) const { return temp_.str() + "/" + relative; }

  void make_source() {
    for (int i = 0; i < kBigFiles; ++i) {
      std::string content(kBigFile, '\0');
      for (std::uint64_t at = 0; at < content.size(); at += 4096) content[at] = static_cast<char>('a' + i + at / 4096 % 7);
      temp_.write("source/big" + std::to_string(i), content);
    }
    for (int i = 0; i < 50; ++i) temp_.write("source/small/s" + std::to_string(i), "small " + std::to_string(i));
    temp_.write("source/deep/a/b/c/file", "deep");
    fs::create_symlink("small/s1", path("source/link"));
    expected_ = tree_of(path("source"));
  }

  /// Runs `operation` in a child process and kills it once `reached` holds (or it ended first). Answers
  /// whether it was killed.
  bool run_and_kill(const std::function<void()>& operation, const std::function<bool()>& reached) {
    const pid_t child = ::fork();
    if (child == 0) {
      operation();
      ::_exit(0);
    }
    EXPECT_GT(child, 0);
    int status = 0;
    bool ended = false;
    EXPECT_TRUE(testing_support::eventually([&] {
      if (::waitpid(child, &status, WNOHANG) == child) ended = true;
      return ended || reached();
    }));
    if (ended) return false;
    ::kill(child, SIGKILL);
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return true;
  }

  testing_support::TempDir temp_;
  std::map<std::string, std::string> expected_;
};

/// The points a run is killed at: the bytes its hidden copy holds by then.
const std::uint64_t kPoints[] = {0, 8 * kMiB, 40 * kMiB, 80 * kMiB};

TEST_F(LocalKillTest, AKilledCopyLeavesNoHalfFileUnderItsName) {
  make_source();
  int killed = 0, leftovers = 0;
  for (std::uint64_t point : kPoints) {
    SCOPED_TRACE("killed at " + std::to_string(point) + " bytes");
    const bool was_killed = run_and_kill(
        [&] {
          runtime::BlockingPool pool(1);
          LocalFs local(pool);
          vfs::OperationControl control;
          (void)local.copy_within(path("source"), path("copy"), control);
        },
        [&] { return hidden_bytes(temp_.path()) > point || (point == 0 && has_hidden(temp_.path())); });
    killed += was_killed ? 1 : 0;
    EXPECT_EQ(tree_of(path("source")), expected_) << "the source of a copy changed";
    if (fs::exists(fs::symlink_status(path("copy")))) {
      EXPECT_EQ(tree_of(path("copy")), expected_) << "a copy under its final name is not whole";
    }
    leftovers += remove_hidden(temp_.path());
    fs::remove_all(path("copy"));
  }
  std::cout << "[kill] copy: " << std::size(kPoints) << " runs, " << killed << " killed before the end, "
            << leftovers << " hidden copies left, 0 half files under a final name\n";
}

TEST_F(LocalKillTest, AKilledMoveAcrossVolumesKeepsTheSourceUntilTheDestinationIsWhole) {
  if (::geteuid() != 0) GTEST_FAIL() << "a second volume needs root";
  testing_support::ScopedMount ram(path("ram"), "tmpfs", "size=512m");
  ASSERT_TRUE(ram.ok());
  make_source();
  int killed = 0, leftovers = 0, whole_at_destination = 0;
  // The last point is the source's removal: the moved item holds its final name by then.
  for (std::uint64_t point : {std::uint64_t{0}, 8 * kMiB, 40 * kMiB, 80 * kMiB, ~std::uint64_t{0}}) {
    SCOPED_TRACE("killed at " + std::to_string(point) + " bytes");
    const bool was_killed = run_and_kill(
        [&] {
          runtime::BlockingPool pool(1);
          LocalFs local(pool);
          vfs::OperationControl control;
          (void)local.move_within(path("source"), path("ram/moved"), control);
        },
        [&] {
          if (point == ~std::uint64_t{0}) return fs::exists(fs::symlink_status(path("ram/moved")));
          return hidden_bytes(path("ram")) > point || (point == 0 && has_hidden(path("ram")));
        });
    killed += was_killed ? 1 : 0;
    const bool arrived = fs::exists(fs::symlink_status(path("ram/moved")));
    if (arrived) {
      ++whole_at_destination;
      EXPECT_EQ(tree_of(path("ram/moved")), expected_) << "a moved item under its final name is not whole";
      // What is left of the source is left whole, item by item.
      for (const auto& [name, content] : tree_of(path("source"))) {
        const auto expected = expected_.find(name);
        ASSERT_NE(expected, expected_.end()) << name << " was never in the source";
        EXPECT_EQ(content, expected->second) << name;
      }
    } else {
      EXPECT_EQ(tree_of(path("source")), expected_) << "the source of a move lost something";
    }
    leftovers += remove_hidden(path("ram"));
    // Back to a whole source for the next point.
    if (arrived) {
      fs::remove_all(path("source"));
      fs::copy(path("ram/moved"), path("source"), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      fs::remove_all(path("ram/moved"));
    }
    ASSERT_EQ(tree_of(path("source")), expected_);
  }
  std::cout << "[kill] move across volumes: 5 runs, " << killed << " killed before the end, " << leftovers
            << " hidden copies left, " << whole_at_destination << " whole at the destination, 0 lost\n";
}


constexpr int kTrashItems = 150;

/// The names in `folder`; none when it is missing.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
  return names;
}

bool is_record_name(const std::string& name) { return name.ends_with(".trashinfo"); }

/// The trash's records, and the other names in its info/ (hidden records of a move under way).
std::pair<int, int> info_counts(const fs::path& info) {
  int records = 0, others = 0;
  for (const std::string& name : names_in(info)) (is_record_name(name) ? records : others)++;
  return {records, others};
}

class TrashKillTest : public testing::TrashFixture {
 protected:
  std::string item(int number) const { return path("docs/f" + std::to_string(number)); }
  static std::string content(int number) { return "item " + std::to_string(number); }
  fs::path info() const { return fs::path(config_.home_trash) / "info"; }
  fs::path files() const { return fs::path(config_.home_trash) / "files"; }

  /// A fresh start: every item at home, the trash empty.
  void make_items() {
    fs::remove_all(config_.home_trash);
    fs::remove_all(path("docs"));
    for (int number = 0; number < kTrashItems; ++number) temp_.write("docs/f" + std::to_string(number), content(number));
  }

  std::vector<std::string> item_paths() const {
    std::vector<std::string> paths;
    for (int number = 0; number < kTrashItems; ++number) paths.push_back(item(number));
    return paths;
  }

  /// Runs `operation` in a child process and kills it once `reached` holds (or it ended first), testing
  /// without a pause: the steps it is killed between take microseconds. Answers whether it was killed.
  static bool run_and_kill(const std::function<void()>& operation, const std::function<bool()>& reached) {
    const pid_t child = ::fork();
    if (child == 0) {
      operation();
      ::_exit(0);
    }
    EXPECT_GT(child, 0);
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + testing_support::kWaitLimit;
    while (!reached()) {
      if (::waitpid(child, &status, WNOHANG) == child) return false;
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "the operation neither reached the point nor ended";
        break;
      }
    }
    ::kill(child, SIGKILL);
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return WIFSIGNALED(status);
  }

  /// Runs the start's repair and checks what it leaves; answers how many hidden records the kill had left.
  int expect_settled_after_start() {
    const int hidden = info_counts(info()).second;
    recover_trashes(places());
    for (const std::string& name : names_in(info())) {
      EXPECT_TRUE(is_record_name(name)) << name << " is left in info/";
      if (!is_record_name(name)) continue;
      const std::string stored = name.substr(0, name.size() - std::string_view(".trashinfo").size());
      EXPECT_TRUE(fs::exists(fs::symlink_status(files() / stored))) << name << " is a record without its item";
    }
    for (const std::string& name : names_in(files())) {
      EXPECT_TRUE(fs::exists(info() / (name + ".trashinfo"))) << name << " is in the trash without its record";
    }
    // Nothing lost: each item is once at home or once in the trash, whole.
    std::map<std::string, int> in_trash;
    auto listed = os::list_trash(config_, {});
    EXPECT_THAT(listed, testing_support::IsOk());
    for (const os::TrashedItem& trashed : listed ? *listed : std::vector<os::TrashedItem>()) {
      EXPECT_EQ(trashed.origin_folder, path("docs"));
      EXPECT_EQ(read_file(trashed.id), content(std::stoi(trashed.name.substr(1)))) << trashed.id;
      ++in_trash[trashed.name];
    }
    for (int number = 0; number < kTrashItems; ++number) {
      const bool at_home = fs::exists(item(number));
      if (at_home) {
        EXPECT_EQ(read_file(item(number)), content(number));
      }
      EXPECT_EQ(in_trash["f" + std::to_string(number)] + (at_home ? 1 : 0), 1) << item(number);
    }
    return hidden;
  }
};

/// Where a run is killed: once a hidden record is seen, or once `records` records are in the trash (for a
/// restore: once no more than that are left).
struct TrashKillPoint {
  std::string what;
  int records;  // -1: at the first hidden record
};

const TrashKillPoint kTrashPoints[] = {
    {"at the first hidden record", -1}, {"after the first item", 1}, {"part way", 40}, {"near the end", 120}};

TEST_F(TrashKillTest, AKilledMoveToTheTrashLeavesEveryRecordWithItsItem) {
  int killed = 0, hidden = 0;
  for (const TrashKillPoint& point : kTrashPoints) {
    SCOPED_TRACE(point.what);
    make_items();
    const bool was_killed = run_and_kill(
        [&] {
          runtime::BlockingPool pool(1);
          LocalFs local(pool, services());
          (void)local.trash_recoverable_many(item_paths());
        },
        [&] {
          auto [records, others] = info_counts(info());
          return point.records < 0 ? others > 0 : records >= point.records;
        });
    killed += was_killed ? 1 : 0;
    hidden += expect_settled_after_start();
  }
  std::cout << "[kill] trash: " << std::size(kTrashPoints) << " runs, " << killed << " killed before the end, "
            << hidden << " hidden records settled at the next start\n";
}

TEST_F(TrashKillTest, AKilledRestoreFromTheTrashLeavesEveryRecordWithItsItem) {
  // One by one, each restore's records are removed right after it; as one batch (an undo), the records of
  // the items put back are removed after the last, and a kill before then leaves records that name nothing.
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "as one batch" : "one by one");
    int killed = 0, hidden = 0;
    for (const TrashKillPoint& point : kTrashPoints) {
      SCOPED_TRACE(point.what);
      make_items();
      LocalFs local(runtime::blocking_pool(), services());
      vfs::TrashOutcome trashed = local.trash_recoverable_many(item_paths());
      ASSERT_EQ(trashed.records.size(), static_cast<std::size_t>(kTrashItems));
      const bool was_killed = run_and_kill(
          [&] {
            runtime::BlockingPool pool(1);
            LocalFs child(pool, services());
            if (batch) {
              (void)child.restore_trashed_many(trashed.records);
            } else {
              for (const vfs::TrashRecovery& record : trashed.records) (void)child.restore_trashed(record);
            }
          },
          [&] {
            if (point.records < 0) return info_counts(info()).second > 0;
            int home = 0;
            for (int number = 0; number < kTrashItems; ++number) home += fs::exists(item(number)) ? 1 : 0;
            return home >= point.records;
          });
      killed += was_killed ? 1 : 0;
      // Before the start's repair, the trash lists only items that are in it.
      auto listed = os::list_trash(config_, {});
      ASSERT_THAT(listed, testing_support::IsOk());
      for (const os::TrashedItem& trashed_item : *listed) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(trashed_item.id))) << trashed_item.id << " is listed but not there";
        EXPECT_FALSE(fs::exists(item(std::stoi(trashed_item.name.substr(1)))))
            << trashed_item.name << " is listed and at home";
      }
      hidden += expect_settled_after_start();
    }
    std::cout << "[kill] restore from the trash " << (batch ? "as one batch" : "one by one") << ": "
              << std::size(kTrashPoints) << " runs, " << killed << " killed before the end, " << hidden
              << " hidden records and notes settled at the next start\n";
  }
}

}  // namespace
}  // namespace localfs
