/*
 * Copies and moves files and trees between two locations and compares what arrived with what the
 * source held. Memory locations serve as one or both ends, and LocalFs over a temporary folder
 * serves as this computer. Small wrapper locations change one behaviour, such as a listing, an
 * open or a rename, to bring about an event at a chosen point of the copy. Both kinds of tree are
 * turned into sets of strings, so one comparison covers names, kinds, contents and link targets.
 * The fixture's OperationControl is shared by the copies of a test, so a cancel in one also
 * reaches the next.
 */
#include "transfer/across.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "os/file_features.h"
#include "operations_support/snapshot.h"
#include "os/file_reads.h"
#include "router/router.h"
#include "support/across_race.h"
#include "support/matchers.h"
#include "support/swapper.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "transfer/copy_file.h"
#include "transfer/streams.h"
#include "vfs_testing/fault_fs.h"
#include "vfs/slash_paths.h"
#include "vfs/tree_writer.h"
#include "vfs_testing/mem_fs.h"

namespace transfer {
namespace {

namespace fs = std::filesystem;
using base::ErrorKind;
using vfs::TransferEnd;
using testing_support::FailsWith;
using testing_support::IsOk;
using testing_support::TempDir;
using testing_support::read_file;
using vfs_testing::Fault;
using vfs_testing::FaultFs;
using vfs_testing::MemFs;

/// Short content as it is, long content by its size and a checksum.
std::string shown(const std::string& content) {
  // Up to 32 bytes the content itself appears in a failure message; a longer one, such as the
  // 200'000-byte file, would flood it.
  if (content.size() <= 32) return content;
  std::size_t sum = 0;
  // Multiplying before each addition makes the order of bytes count: "ab" gives 97 * 31 + 98 =
  // 3105, "ba" gives 98 * 31 + 97 = 3135. The unsigned sum wraps on overflow, which is harmless
  // for a comparison. The unsigned char keeps bytes above 127 from being added as negative
  // numbers.
  for (unsigned char byte : content) sum = sum * 31 + byte;
  return std::to_string(content.size()) + " bytes #" + std::to_string(sum);
}

/// Every path below `root` (relative) with its kind and content, links by their targets.
std::set<std::string> local_tree(const fs::path& root) {
  std::set<std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    // Links are tested first because is_directory follows them, so a link to a folder would
    // otherwise be recorded as a folder. The iterator does not descend into linked folders by
    // default.
    if (entry.is_symlink()) {
      tree.insert(relative + " -> " + fs::read_symlink(entry.path()).string());
    } else if (entry.is_directory()) {
      tree.insert(relative + "/");
    } else {
      tree.insert(relative + " = " + shown(read_file(entry.path())));
    }
  }
  return tree;
}

// Writes the same strings as local_tree, so a tree in memory and one on disk can be compared
// directly. Folders still to be listed wait on a stack; the order of the walk does not matter,
// since the set sorts its entries.
std::set<std::string> memory_tree(MemFs& memory, const std::string& root) {
  std::set<std::string> tree;
  std::vector<std::string> folders{root};
  while (!folders.empty()) {
    std::string folder = folders.back();
    folders.pop_back();
    auto entries = memory.list_dir(folder);
    // A folder that cannot be listed adds nothing, so a missing root gives an empty set instead of
    // a failure.
    if (!entries) continue;
    for (const vfs::FileMeta& entry : *entries) {
      // Cuts off the root and the slash after it: with root "/src", "/src/sub/b.txt" becomes
      // "sub/b.txt". The root must therefore come without a trailing slash.
      const std::string relative = entry.path.substr(root.size() + 1);
      if (entry.is_symlink) {
        tree.insert(relative + " -> " + *memory.read_link(entry.path));
      } else if (entry.is_dir) {
        tree.insert(relative + "/");
        folders.push_back(entry.path);
      } else {
        tree.insert(relative + " = " + shown(*memory.content(entry.path)));
      }
    }
  }
  return tree;
}

/// A source whose listing of "/src" adds entries the target must refuse by name; their paths are real files.
class HostileListingFs final : public vfs_testing::MemoryBackedFs {
 public:
  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override {
    auto entries = memory->list_dir(path);
    if (!entries || path != "/src") return entries;
    for (const char* name : {"..", "a/b", "../../escaped"}) {
      // Copying a listed entry keeps its valid path and metadata, so the name is the one thing
      // wrong with it. The folder must hold at least one item, because front() needs an entry to
      // copy.
      vfs::FileMeta hostile = entries->front();
      hostile.name = name;
      entries->push_back(hostile);
    }
    return entries;
  }
};

/// A source that adds a file to "/src" when the copy opens "/src/a.txt", after the folder was listed.
class GrowingFs final : public vfs_testing::MemoryBackedFs {
 public:
  base::Result<vfs::TransferReader> open_read_for_transfer(const std::string& path) override {
    // The file appears too late for the copy's own listing, so it is not copied, but a later look
    // at the source finds the folder changed.
    if (path == "/src/a.txt") memory->put_file("/src/late.txt", "late");
    return memory->open_read_for_transfer(path);
  }
};

/// A target that cancels the operation when a copied file's mode is set, just after its content is complete.
class CancellingFs final : public vfs_testing::MemoryBackedFs {
 public:
  // Not owned. It must be set before the copy starts, because set_permissions uses it without a
  // check.
  vfs::OperationControl* control = nullptr;
  base::Status set_permissions(const std::string& path, std::uint32_t mode) override {
    control->cancel();
    // The mode is still set after the cancel, so the file arrives complete and the cancel takes
    // effect at a later step of the operation.
    return memory->set_permissions(path, mode);
  }
};

/// A source that calls `on_open` each time the copy opens one of its files.
class WatchedSourceFs final : public vfs_testing::MemoryBackedFs {
 public:
  // Must be filled before the first open: calling an empty std::function throws.
  std::function<void()> on_open;
  base::Result<vfs::TransferReader> open_read_for_transfer(const std::string& path) override {
    on_open();
    return memory->open_read_for_transfer(path);
  }
};

/// A location whose rename moves a folder whole.
class FolderRenamingFs final : public vfs_testing::MemoryBackedFs {
 public:
  bool renames_folders_whole() const override { return true; }
};

/// A location whose rename moves a folder whole but refuses this time.
class RefusingRenameFs final : public vfs_testing::MemoryBackedFs {
 public:
  bool renames_folders_whole() const override { return true; }
  base::Status rename(const std::string&, const std::string&) override {
    // The message has no location prefix, so a test can tell whether the copy passes it on
    // unchanged.
    return base::fail(ErrorKind::permission, "cannot rename: refused");
  }
};

// Gives each test its own pool, temporary folder, local and memory locations and control. A test
// that needs faults puts a FaultFs into `faults`.
class AcrossTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Only the location kept in `faults` is released here. A test that makes a second FaultFs has
    // to release that one itself.
    if (faults) faults->release();
  }

  // Builds five files of 200'018 bytes in all, at three depths, with an empty folder and a
  // relative link. A failed ASSERT in here leaves this helper only, and the calling test goes on.
  void fill_memory_tree(MemFs& memory) {
    memory.put_file("/src/a.txt", "alpha");
    memory.put_file("/src/sub/b.txt", "beta");
    memory.put_file("/src/sub/deeper/c.txt", std::string(200'000, 'c'));
    memory.put_file("/src/sub/d.txt", "delta");
    memory.put_file("/src/e.txt", "echo");
    memory.put_folder("/src/empty");
    ASSERT_THAT(memory.create_symlink("sub/b.txt", "/src/link"), IsOk());
  }

  TransferEnd local_end(const std::string& path) { return TransferEnd{local, "local://", path}; }

  // Declared before `local`, which is built on it: members are destroyed in reverse order, so the
  // pool outlives the location that uses it.
  runtime::ElasticPool pool;
  TempDir temp;
  std::shared_ptr<vfs::Vfs> local = std::make_shared<localfs::LocalFs>(pool);
  std::shared_ptr<MemFs> memory = std::make_shared<MemFs>();
  std::shared_ptr<FaultFs> faults;
  vfs::OperationControl control;
};

TEST_F(AcrossTest, TreeArrivesIdenticalBothWays) {
  fill_memory_tree(*memory);
  const std::string local_copy = temp.str() + "/copy";
  ASSERT_THAT(copy_across(pool, TransferEnd{memory, "mem://", "/src"}, local_end(local_copy), control), IsOk());
  const std::set<std::string> expected = memory_tree(*memory, "/src");
  EXPECT_EQ(local_tree(local_copy), expected);
  // Progress counts the bytes of the five files, 200'018 in all; folders and the link add nothing.
  // It is checked before the copy back, which uses the same control.
  EXPECT_EQ(control.done.load(), 5u + 4 + 200'000 + 5 + 4);

  auto back = std::make_shared<MemFs>();
  // The copy makes the last part of the target path itself, but the folder it goes into is put
  // there first.
  back->put_folder("/in");
  ASSERT_THAT(copy_across(pool, local_end(local_copy), TransferEnd{back, "mem://", "/in/copy"}, control), IsOk());
  EXPECT_EQ(memory_tree(*back, "/in/copy"), expected);
}

// A copy keeps the modification times of files and folders (the folder's is set after its children were
// written), whichever side is the local disk.
TEST_F(AcrossTest, FileAndFolderTimesArriveBothWays) {
  memory->put_file("/src/sub/a.txt", "alpha");
  // The three values differ, so a time taken from the wrong item shows. Two of them have low
  // digits other than zero, so rounding to thousands would show as well.
  const std::pair<const char*, std::int64_t> times[] = {
      {"/sub/a.txt", 1'000'000'123'456}, {"/sub", 999'000'000'789}, {"", 998'000'000'000}};
  for (const auto& [relative, time] : times) ASSERT_THAT(memory->set_modified(std::string("/src") + relative, time), IsOk());
  const std::string local_copy = temp.str() + "/copy";
  ASSERT_THAT(copy_across(pool, TransferEnd{memory, "mem://", "/src"}, local_end(local_copy), control), IsOk());
  auto back = std::make_shared<MemFs>();
  back->put_folder("/in");
  ASSERT_THAT(copy_across(pool, local_end(local_copy), TransferEnd{back, "mem://", "/in/copy"}, control), IsOk());
  for (const auto& [relative, time] : times) {
    SCOPED_TRACE(relative);
    // Checking the middle copy as well as the final one tells which of the two directions lost a
    // time.
    EXPECT_EQ(local->stat(local_copy + relative).value().modified, time);
    EXPECT_EQ(back->stat(std::string("/in/copy") + relative).value().modified, time);
  }
}

TEST_F(AcrossTest, ExistingTargetIsRefusedUntouched) {
  memory->put_file("/src/a.txt", "new");
  temp.write("taken", "old");
  EXPECT_THAT(copy_across(pool, TransferEnd{memory, "mem://", "/src"}, local_end(temp.str() + "/taken"), control),
              FailsWith(ErrorKind::already_exists, "local://" + temp.str() + "/taken already exists"));
  // A refusal alone would not be enough: the old content proves that the target was not opened for
  // writing before the check.
  EXPECT_EQ(read_file(temp.path() / "taken"), "old");
}

TEST_F(AcrossTest, ReadFailureAtTheFifthFileRemovesTheDestinationRoot) {
  // Six files leave one untouched after the failure: in the order f6, f5, f4, f3, f2 the first
  // four are already copied when the read of f2 fails.
  for (int n = 1; n <= 6; ++n) memory->put_file("/src/f" + std::to_string(n), std::string(10, 'x'));
  faults = std::make_shared<FaultFs>(memory);
  // Children are copied in the reverse of their listing order: f2 is the fifth file.
  faults->add(Fault{Fault::Kind::fail, "read", "/src/f2", {ErrorKind::unreachable, "disk gone"}});
  const std::string target = temp.str() + "/copy";
  auto copied = copy_across(pool, TransferEnd{faults, "mem://", "/src"}, local_end(target), control);
  // The message joins the source's prefix, the path and the text of the fault, while the error
  // keeps the kind the fault had.
  EXPECT_THAT(copied, FailsWith(ErrorKind::unreachable, "cannot read mem:///src/f2: disk gone"));
  // The files copied before the failure go too, together with the folder that held them.
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(AcrossTest, RefusedCleanUpSaysWherePartialOutputRemains) {
  memory->put_file("/src/a.txt", "alpha");
  memory->put_file("/src/b.txt", "beta");
  // Two fault locations are needed: the source fails the read, and the target then fails the
  // clean-up that this read failure sets off.
  auto source_faults = std::make_shared<FaultFs>(memory);
  source_faults->add(Fault{Fault::Kind::fail, "read", "/src/a.txt", {ErrorKind::other, "bad sector"}});
  auto target = std::make_shared<MemFs>();
  target->put_folder("/in");
  faults = std::make_shared<FaultFs>(target);
  faults->add(Fault{Fault::Kind::fail, "cleanup_output", "", {ErrorKind::permission, "not allowed"}});
  auto copied = copy_across(pool, TransferEnd{source_faults, "mem://", "/src"}, TransferEnd{faults, "dst://", "/in/c"},
                            control);
  // The first failure decides the kind, here `other` from the read. The clean-up's refusal, of
  // kind `permission`, is only added to the text, with the place where output may be left.
  EXPECT_THAT(copied, FailsWith(ErrorKind::other,
                                "cannot read mem:///src/a.txt: bad sector; partial output may remain at dst:///in/c: "
                                "not allowed"));
  // TearDown knows only the target's faults, so the source's are released here.
  source_faults->release();
}

TEST_F(AcrossTest, HostileListedNamesAreRefusedWithNothingOutsideTheTarget) {
  auto hostile = std::make_shared<HostileListingFs>();
  hostile->memory->put_file("/src/a.txt", "alpha");
  const std::string target = temp.str() + "/in/copy";
  fs::create_directories(temp.path() / "in");
  auto copied = copy_across(pool, TransferEnd{hostile, "mem://", "/src"}, local_end(target), control);
  EXPECT_THAT(copied, FailsWith(ErrorKind::invalid_input));
  // The whole temporary folder is compared, not just the target: from in/copy the name
  // "../../escaped" would land beside "in", and ".." would lead to "in" itself.
  EXPECT_EQ(local_tree(temp.path()), std::set<std::string>{"in/"});
}

TEST_F(AcrossTest, LocalItemWithUserAttributeIsRefusedBeforeAnythingIsWritten) {
  temp.write("src/plain.txt", "plain");
  temp.write("src/tagged.txt", "tagged");
  {
    auto file = os::open_for_reading(temp.str() + "/src/tagged.txt");
    ASSERT_TRUE(file);
    // A file system without user attributes would let the copy succeed, so the test stops here
    // with the reason instead of failing later on a puzzling result.
    if (!os::write_user_attributes(file->get(), {{"user.origin", "https://example.org"}})) {
      GTEST_FAIL() << "the temporary folder's file system keeps no user attributes";
    }
  }
  auto target = std::make_shared<MemFs>();
  target->put_folder("/in");
  EXPECT_THAT(copy_across(pool, local_end(temp.str() + "/src/tagged.txt"), TransferEnd{target, "mem://", "/in/t"},
                          control),
              FailsWith(ErrorKind::unsupported, std::string(kFeaturesRefused)));
  EXPECT_FALSE(target->exists("/in/t"));
  // One tagged file refuses the whole folder. plain.txt does not arrive either, so the check has
  // to run over the tree before the first write.
  EXPECT_THAT(copy_across(pool, local_end(temp.str() + "/src"), TransferEnd{target, "mem://", "/in/s"}, control),
              FailsWith(ErrorKind::unsupported, std::string(kFeaturesRefused)));
  EXPECT_FALSE(target->exists("/in/s"));
  // The file without an attribute, from the same folder, is accepted, so the refusals above come
  // from the attribute and not from the location.
  EXPECT_THAT(copy_across(pool, local_end(temp.str() + "/src/plain.txt"), TransferEnd{target, "mem://", "/in/p"},
                          control),
              IsOk());
}

TEST_F(AcrossTest, MoveRemovesTheSourceOnlyWhenUnchanged) {
  fill_memory_tree(*memory);
  const std::string target = temp.str() + "/moved";
  // Taken before the move, because afterwards the source is gone and there is nothing left to
  // compare with.
  const std::set<std::string> expected = memory_tree(*memory, "/src");
  ASSERT_THAT(move_across(pool, TransferEnd{memory, "mem://", "/src"}, local_end(target), control), IsOk());
  EXPECT_EQ(local_tree(target), expected);
  EXPECT_FALSE(memory->exists("/src"));

  auto growing = std::make_shared<GrowingFs>();
  growing->memory->put_file("/src/a.txt", "alpha");
  const std::string second = temp.str() + "/second";
  auto moved = move_across(pool, TransferEnd{growing, "mem://", "/src"}, local_end(second), control);
  // The copy itself succeeded, but the source now holds late.txt, which was not copied. Removing
  // the folder would lose that file, so the move reports an error and leaves both sides in place.
  EXPECT_THAT(moved, FailsWith(ErrorKind::other,
                               "Copied to local://" + second + ", but original kept: " +
                                   operations_support::change_message("/src")));
  EXPECT_TRUE(fs::exists(second + "/a.txt"));
  EXPECT_TRUE(growing->memory->exists("/src/a.txt"));
}

TEST_F(AcrossTest, RefusedGuardedRemovalAndCancelAfterTheCopyKeepBoth) {
  memory->put_file("/src/a.txt", "alpha");
  faults = std::make_shared<FaultFs>(memory);
  // The copy works and only the removal of the original fails, so the error must say that both
  // items now exist.
  faults->add(Fault{Fault::Kind::fail, "remove_moved_sources", "", {ErrorKind::other, "S3: the object changed"}});
  const std::string first = temp.str() + "/first";
  EXPECT_THAT(move_across(pool, TransferEnd{faults, "mem://", "/src/a.txt"}, local_end(first), control),
              FailsWith(ErrorKind::other, "copied to local://" + first +
                                              ", but the original could not be removed: S3: the object changed"));
  EXPECT_EQ(read_file(first), "alpha");
  EXPECT_TRUE(memory->exists("/src/a.txt"));

  auto cancelling = std::make_shared<CancellingFs>();
  // The control stays cancelled from here on, so this half has to be the last in the test.
  cancelling->control = &control;
  cancelling->memory->put_folder("/in");
  // The cancel falls between the finished copy and the removal. The target is kept, not cleaned
  // up, and the original is not removed.
  EXPECT_THAT(move_across(pool, TransferEnd{memory, "mem://", "/src/a.txt"}, TransferEnd{cancelling, "dst://", "/in/a"},
                          control),
              FailsWith(ErrorKind::other, "Copied to dst:///in/a, but original kept: cancelled"));
  EXPECT_EQ(cancelling->memory->content("/in/a"), "alpha");
  EXPECT_TRUE(memory->exists("/src/a.txt"));
}

TEST_F(AcrossTest, CancelledCopyLeavesNothing) {
  fill_memory_tree(*memory);
  // Cancelled before the start, so the copy has to notice it without having created the target.
  control.cancel();
  const std::string target = temp.str() + "/copy";
  EXPECT_THAT(copy_across(pool, TransferEnd{memory, "mem://", "/src"}, local_end(target), control),
              FailsWith(ErrorKind::cancelled, "cancelled"));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(AcrossTest, PauseHoldsTheCopyUntilResumed) {
  fill_memory_tree(*memory);
  const std::string target = temp.str() + "/copy";
  // Paused before the thread starts; a pause set afterwards would race with the first write.
  control.set_paused(true);
  // copy_across returns only when the copy is done, so a paused one needs a thread of its own
  // while the test looks at the target.
  std::thread copying([&] {
    EXPECT_THAT(copy_across(pool, TransferEnd{memory, "mem://", "/src"}, local_end(target), control), IsOk());
  });
  // Every other thread asleep: the copy waits at a pause point, and what it wrote by now is all it wrote.
  ASSERT_TRUE(testing_support::eventually_quiet());
  // An EXPECT lets the test go on after a failure, so the copy is still resumed and its thread
  // joined.
  EXPECT_FALSE(fs::exists(target)) << "a paused copy wrote";
  // Has to come before the join, which would otherwise wait for a copy that stays paused.
  control.set_paused(false);
  copying.join();
  EXPECT_EQ(local_tree(target), memory_tree(*memory, "/src"));
}

/// The router's hooks as the program fills them: copies and moves between two backends go through here.
TEST_F(AcrossTest, RouterHandsCopiesAndMovesBetweenBackendsToTheHooks) {
  memory->put_file("/src/a.txt", "alpha");
  memory->put_file("/src/b.txt", "beta");
  router::RouterParts parts;
  parts.local = local;
  parts.recycle_bin = memory;
  parts.copy_across = copy_across_hook(pool);
  parts.move_across = move_across_hook(pool);
  router::Router router(std::move(parts));
  ASSERT_THAT(router.copy_entries("recycle-bin:///src/a.txt", "local://" + temp.str() + "/a.txt", control,
                                  vfs::LossPolicy::refuse),
              IsOk());
  ASSERT_THAT(router.move_within("recycle-bin:///src/b.txt", "local://" + temp.str() + "/b.txt", control), IsOk());
  EXPECT_EQ(read_file(temp.path() / "a.txt"), "alpha");
  EXPECT_EQ(read_file(temp.path() / "b.txt"), "beta");
  // The copied file is still at the source and the moved one is not, which shows that each call
  // reached its own hook.
  EXPECT_TRUE(memory->exists("/src/a.txt"));
  EXPECT_FALSE(memory->exists("/src/b.txt"));
}

TEST_F(AcrossTest, ACopyOrMoveWhoseFolderIsSwappedForALinkNeverReadsTheOutsideFolder) {
  // While the operation copies, a swapper trades a folder of the source for a link to an outside folder
  // holding the same names: a copy completes with what the source held or leaves nothing; a move arrives
  // whole or keeps the source whole; the outside folder is never read into the destination, never changed.
  constexpr int kRuns = 20;
  const std::string outside = temp.str() + "/outside";
  // The "OUTSIDE" text marks this content, so a file that arrives with it was read through the
  // link.
  for (int i = 0; i < 100; ++i) temp.write("outside/f" + std::to_string(i), "OUTSIDE " + std::to_string(i));
  fs::create_directory_symlink(outside, temp.path() / "link");
  for (const bool is_move : {false, true}) {
    SCOPED_TRACE(is_move ? "move" : "copy");
    // The lambdas below capture this pointer by reference. When `clear` replaces the location, the
    // next run writes to the new one and the checks read from it.
    auto target = std::make_shared<MemFs>();
    testing_support::AcrossRace race;
    race.source = temp.str() + "/source";
    race.link = temp.path() / "link";
    race.outside = outside;
    race.is_move = is_move;
    race.run = [&] {
      // Built anew in each run, because a TransferEnd made once outside would go on pointing to
      // the location of the first run.
      const TransferEnd into{target, "mem://", "/arrived"};
      return is_move ? move_across(pool, local_end(race.source), into, control)
                     : copy_across(pool, local_end(race.source), into, control);
    };
    // The names under test lie in the "sub" folder of the source, so "f7" is looked up as
    // "/arrived/sub/f7".
    race.arrived = [&](const std::string& name) { return target->content("/arrived/sub/" + name); };
    race.destination_exists = [&] { return target->exists("/arrived"); };
    // Tells a link copied as a link apart from a folder copied through it. A missing "sub" counts
    // as no link.
    race.arrived_as_link = [&] {
      auto sub = target->stat("/arrived/sub");
      return sub && sub->is_symlink;
    };
    race.clear = [&] { target = std::make_shared<MemFs>(); };
    const testing_support::RaceTally tally = testing_support::run_across_race(race, kRuns);
    tally.print(is_move ? "move across locations" : "copy across locations");
    // The outcome of a single run depends on timing, so no number of successes is demanded; these
    // two counts must be zero whatever the timing was.
    EXPECT_EQ(tally.outside_reads, 0);
    EXPECT_EQ(tally.lost, 0);
    for (const std::string& refusal : tally.refusals) {
      // A copy may refuse only for having noticed the swap, in one of three wordings. For a move
      // the wording is left open, and the counts above still apply.
      if (!is_move) {
        EXPECT_THAT(refusal, testing::AnyOf(testing::HasSubstr("replaced by another item"),
                                            testing::HasSubstr("changed since its metadata"),
                                            testing::HasSubstr("changed while copying")));
      }
    }
  }
}

}  // namespace
}  // namespace transfer

namespace transfer {
namespace {

/// What one copy of a folder tree shows at the target's folder while its files are copied.
struct PublishCase {
  const char* name;
  bool local;
  std::shared_ptr<vfs_testing::MemoryBackedFs> location;  // when not local
  // What the target's folder should show during the copy: a temporary name when true, the final
  // name when false.
  bool built_hidden;
};

// Looks into the target's folder whenever a source file is opened. Where folders can be renamed
// whole, the tree must grow under a temporary name and get its real one at the end; elsewhere it
// grows under its real name from the first file on.
TEST_F(AcrossTest, AFolderTreeTakesItsNameOnlyWholeWhereTheLocationRenamesFolders) {
  const PublishCase cases[] = {
      {"this computer", true, nullptr, true},
      {"a location renaming folders whole", false, std::make_shared<FolderRenamingFs>(), true},
      {"a location without", false, std::make_shared<vfs_testing::MemoryBackedFs>(), false},
  };
  for (const PublishCase& one : cases) {
    SCOPED_TRACE(one.name);
    auto source = std::make_shared<WatchedSourceFs>();
    fill_memory_tree(*source->memory);
    std::string folder = "/in";
    std::shared_ptr<vfs::Vfs> target_location = one.location;
    if (one.local) {
      folder = temp.str() + "/" + std::string(one.name);
      fs::create_directories(folder);
      target_location = local;
    } else {
      one.location->memory->put_folder("/in");
    }
    // Every name in the target's folder, each time a file is opened for copying.
    std::set<std::string> seen;
    // Must be set before the copy, because the source calls it without a check. A failed ASSERT in
    // here ends this call, not the test.
    source->on_open = [&] {
      auto entries = target_location->list_dir(folder);
      ASSERT_TRUE(entries);
      for (const vfs::FileMeta& entry : *entries) {
        // Temporary names are folded into one word, so the set can be compared exactly without
        // knowing the rest of the name.
        seen.insert(entry.name.starts_with(kTemporaryPrefix) ? "hidden" : entry.name);
      }
    };
    ASSERT_THAT(copy_across(pool, TransferEnd{source, "mem://", "/src"},
                            TransferEnd{target_location, one.local ? "local://" : "dst://", folder + "/copy"}, control),
                IsOk());
    // An exact set also rules out a mix: "copy" seen beside "hidden" would mean that the name was
    // taken before the tree was whole.
    EXPECT_EQ(seen, (one.built_hidden ? std::set<std::string>{"hidden"} : std::set<std::string>{"copy"}));
    if (one.local) {
      EXPECT_EQ(local_tree(folder + "/copy"), memory_tree(*source->memory, "/src"));
    } else {
      EXPECT_EQ(memory_tree(*one.location->memory, "/in/copy"), memory_tree(*source->memory, "/src"));
    }
    auto left = target_location->list_dir(folder);
    ASSERT_TRUE(left);
    // One entry means that the temporary folder was renamed and not copied, with nothing of it
    // staying behind.
    ASSERT_EQ(left->size(), 1u) << "nothing hidden is left";
    EXPECT_EQ(left->front().name, "copy");
  }
}

// The files all arrive here and the last step, the rename, is what fails. The finished tree has to
// be removed, because nobody would find it under its temporary name.
TEST_F(AcrossTest, ATreeThatCannotTakeItsNameGoesWhole) {
  auto target = std::make_shared<RefusingRenameFs>();
  target->memory->put_folder("/in");
  fill_memory_tree(*memory);
  EXPECT_THAT(copy_across(pool, TransferEnd{memory, "mem://", "/src"}, TransferEnd{target, "dst://", "/in/copy"},
                          control),
              FailsWith(ErrorKind::permission, "cannot rename: refused"));
  auto left = target->memory->list_dir("/in");
  ASSERT_TRUE(left);
  // Neither the final nor a temporary name is there.
  EXPECT_TRUE(left->empty());
}


/// A location with a pace of its own that counts the files open for reading on it: a file is in flight from
/// its open to the end of its bytes. Each small file's open waits (bounded) until `gate` files were once
/// open together, so files that may go together do; a file of `pace.alone_from_bytes` or more never waits,
/// and one open beside another file counts as crowded.
class PacedFs final : public vfs_testing::MemoryBackedFs {
 public:
  vfs::TreeCopyPace pace;
  // With 1, no open waits, because the file itself already brings the peak to 1.
  std::size_t gate = 1;

  vfs::TreeCopyPace tree_copy_pace() const override { return pace; }

  // Counts the file under the lock, lets a small one wait for company, then wraps its stream so
  // that the count drops when reading ends. A failed open returns before the count and leaves it
  // as it was.
  base::Result<vfs::TransferReader> open_read_for_transfer(const std::string& path) override {
    auto opened = memory->open_read_for_transfer(path);
    if (!opened) return opened;
    // A file of exactly the limit is large. Without a limit no file is.
    const bool large = pace.alone_from_bytes && memory->content(path)->size() >= *pace.alone_from_bytes;
    std::unique_lock lock(mutex_);
    // Checked before this file is added to the count: with two small files open, a large one makes
    // crowded_ 1, while a large file opened with open_ at 0 adds nothing.
    if (large_open_ || (large && open_ > 0)) ++crowded_;
    large_open_ = large_open_ || large;
    peak_ = std::max(peak_, ++open_);
    changed_.notify_all();
    // The wait gives up the mutex, so other opens can come in and raise the peak. The peak does
    // not fall again, so once the gate is reached later files pass at once. The time limit lets a
    // copy that opens too few files finish, and the test then sees the low peak.
    if (!large) changed_.wait_for(lock, testing_support::kWaitLimit, [&] { return peak_ >= gate; });
    opened->stream = std::make_unique<Counted>(*this, std::move(opened->stream), large);
    return opened;
  }

  std::size_t peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  std::size_t crowded() const {
    std::lock_guard lock(mutex_);
    return crowded_;
  }

 private:
  // Passes the reads through and tells its location when the file is no longer in flight. It holds
  // a plain reference, so the location must outlive the stream.
  class Counted final : public vfs::ByteReader {
   public:
    Counted(PacedFs& owner, std::unique_ptr<vfs::ByteReader> inner, bool large)
        : owner_(owner), inner_(std::move(inner)), large_(large) {}
    // Covers a stream dropped before its end, after a cancel for example.
    ~Counted() override { finish(); }
    base::Result<std::size_t> read(char* buffer, std::size_t size) override {
      auto got = inner_->read(buffer, size);
      // A failed read ends the file just as the end of its bytes does, so the count falls in both
      // cases.
      if (!got || *got == 0) finish();
      return got;
    }

   private:
    void finish() {
      // The end of the bytes and the destructor both arrive here. A second decrement would make
      // the count too low, or wrap the unsigned value round from 0.
      if (finished_) return;
      finished_ = true;
      // No notify is needed: the waiting opens look at the peak, which this does not change.
      std::lock_guard lock(owner_.mutex_);
      --owner_.open_;
      if (large_) owner_.large_open_ = false;
    }
    PacedFs& owner_;
    std::unique_ptr<vfs::ByteReader> inner_;
    const bool large_;
    bool finished_ = false;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t open_ = 0;
  std::size_t peak_ = 0;
  std::size_t crowded_ = 0;
  bool large_open_ = false;
};

/// How many files of one tree copy go at once, by the paces of its two ends.
struct PaceCase {
  const char* name;
  vfs::TreeCopyPace source;
  std::optional<vfs::TreeCopyPace> target;  ///< none: this computer
  // The expected peak, which the test also uses as the source's gate.
  std::size_t together;
};

TEST_F(AcrossTest, FilesGoTogetherAsBothEndsPacesAllow) {
  constexpr std::uint64_t kLarge = 4096;
  // The smaller bound wins: 3 with 2 gives 2, and 3 with the default pace gives 1. This computer
  // as the other end sets no lower bound, so 3 stays 3.
  const PaceCase cases[] = {
      {"a bound of its own beside this computer", {3, std::nullopt, false}, std::nullopt, 3},
      {"the smaller bound of the two ends", {3, std::nullopt, false}, vfs::TreeCopyPace{2, std::nullopt, false}, 2},
      {"one at a time where the other end asks for it", {3, std::nullopt, false}, vfs::TreeCopyPace{}, 1},
      {"a large file alone", {3, kLarge, false}, std::nullopt, 3},
  };
  for (const PaceCase& one : cases) {
    SCOPED_TRACE(one.name);
    auto source = std::make_shared<PacedFs>();
    source->pace = one.source;
    // The small files wait until this many have been open together, so the peak does not depend on
    // how fast the threads happen to run.
    source->gate = one.together;
    // Seven files are more than the highest bound, so a copy that ignored the pace would have
    // enough of them to go past 3.
    for (int n = 1; n <= 7; ++n) source->memory->put_file("/src/f" + std::to_string(n), std::string(10, 'x'));
    // Exactly the limit, so it checks that a file of that size already goes alone.
    if (one.source.alone_from_bytes) source->memory->put_file("/src/large", std::string(kLarge, 'l'));
    TransferEnd target_end = local_end(temp.str() + "/" + one.name);
    std::shared_ptr<PacedFs> target;
    if (one.target) {
      target = std::make_shared<PacedFs>();
      target->pace = *one.target;
      target->memory->put_folder("/in");
      target_end = TransferEnd{target, "dst://", "/in/copy"};
    }
    ASSERT_THAT(copy_across(pool, TransferEnd{source, "mem://", "/src"}, target_end, control), IsOk());
    // Fewer would mean that files which may go together did not, more that a bound was ignored.
    EXPECT_EQ(source->peak(), one.together);
    EXPECT_EQ(source->crowded(), 0u) << "a large file was copied beside another";
    const std::set<std::string> expected = memory_tree(*source->memory, "/src");
    if (target) {
      EXPECT_EQ(memory_tree(*target->memory, "/in/copy"), expected);
    } else {
      EXPECT_EQ(local_tree(target_end.path), expected);
    }
  }
}

/// A location that writes a copy's tree through a writer of its own, by path into its memory, and notes
/// every call of that writer and every file the location itself is asked to write.
class OwnWriterFs final : public vfs_testing::MemoryBackedFs {
 public:
  base::Result<std::unique_ptr<vfs::TreeWriter>> open_tree_writer(const vfs::TreeWriterRequest& request) override {
    note("open " + request.target + (request.hidden_name ? " hidden" : ""));
    std::string build_root = request.target;
    // The hidden folder lies beside the target: "/in/copy" with a hidden name "x" is built at
    // "/in/x". The final rename then stays within one folder. The target must have a parent,
    // because the result is used without a check.
    if (request.hidden_name) build_root = *vfs::parent_of(request.target) + "/" + *request.hidden_name;
    return std::unique_ptr<vfs::TreeWriter>(std::make_unique<Writer>(*this, request.target, std::move(build_root)));
  }
  base::Result<vfs::TransferWriter> open_write_for_transfer(const std::string& path) override {
    // Noted so that a test can prove the copy did not go round the tree writer.
    note("location writes " + path);
    return memory->open_write_for_transfer(path);
  }

  // Returns a copy made under the lock, so a list taken earlier stays as it was while later calls
  // are added.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // One file of the tree. It is written straight to its place below the build root, so commit has
  // no content to move and discard has to delete what is there.
  class File final : public vfs::TreeFile {
   public:
    File(OwnWriterFs& owner, std::string path) : owner_(owner), path_(std::move(path)) {}
    base::Result<vfs::TransferWriter> create() override { return owner_.memory->open_write_for_transfer(path_); }
    base::Result<std::uint64_t> stored_size() const override { return owner_.memory->file_metadata(path_); }
    // The mode is ignored, and a failure to set the time does not fail the commit.
    base::Status commit(std::optional<std::uint32_t>, std::optional<std::int64_t> modified) override {
      owner_.note("commit " + path_);
      if (modified) (void)owner_.memory->set_modified(path_, *modified);
      return {};
    }
    base::Status discard() override {
      owner_.note("discard " + path_);
      (void)owner_.memory->delete_entry(path_, vfs::FolderDelete::only_if_empty);
      return {};
    }

   private:
    OwnWriterFs& owner_;
    std::string path_;
  };

  // Works by path in the location's memory. Both this writer and its files refer to the location
  // without owning it, so it must live longer than they do.
  class Writer final : public vfs::TreeWriter {
   public:
    Writer(OwnWriterFs& owner, std::string target, std::string build_root)
        : owner_(owner), target_(std::move(target)), build_root_(std::move(build_root)) {}
    // The copy places its folders, links and files below this path, which is the target itself
    // when no hidden name was asked for.
    const std::string& build_root() const override { return build_root_; }
    base::Status create_folder(const std::string& path) override { return owner_.memory->create_dir(path); }
    base::Status create_link(const std::string& text, const std::string& path) override {
      return owner_.memory->create_symlink(text, path);
    }
    base::Result<std::unique_ptr<vfs::TreeFile>> prepare_file(const std::string& path) override {
      return std::unique_ptr<vfs::TreeFile>(std::make_unique<File>(owner_, path));
    }
    base::Status finish_folder(const std::string& path, std::optional<std::uint32_t>,
                               std::optional<std::int64_t> modified) override {
      if (modified) (void)owner_.memory->set_modified(path, *modified);
      return {};
    }
    base::Status remove_output(const std::string& path) override {
      owner_.note("remove " + path);
      return owner_.memory->cleanup_output(path);
    }
    base::Status publish() override {
      owner_.note("publish");
      // The one step that gives the tree its real name; until then a hidden tree stays under its
      // temporary one.
      return owner_.memory->rename(build_root_, target_);
    }

   private:
    OwnWriterFs& owner_;
    std::string target_;
    std::string build_root_;
  };

  // Takes the lock itself, so a caller must not already hold mutex_, which cannot be locked twice
  // by one thread.
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST_F(AcrossTest, ALocationsOwnTreeWriterTakesTheWholeCopy) {
  fill_memory_tree(*memory);
  auto target = std::make_shared<OwnWriterFs>();
  target->memory->put_folder("/in");
  ASSERT_THAT(copy_across(pool, TransferEnd{memory, "mem://", "/src"}, TransferEnd{target, "dst://", "/in/copy"},
                          control),
              IsOk());
  EXPECT_EQ(memory_tree(*target->memory, "/in/copy"), memory_tree(*memory, "/src"));
  const std::vector<std::string> calls = target->calls();
  ASSERT_FALSE(calls.empty());
  // The order counts: the writer is opened under a hidden name before anything else, and
  // publishing comes after the last commit.
  EXPECT_EQ(calls.front(), "open /in/copy hidden");
  EXPECT_EQ(calls.back(), "publish");
  const auto commits =
      std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("commit"); });
  // One commit for each of the five files; the folders and the link go through other calls that
  // are not noted.
  EXPECT_EQ(commits, 5);
  // A single such call would mean that a file was written by the location and not through its
  // writer.
  for (const std::string& call : calls) EXPECT_FALSE(call.starts_with("location writes")) << call;
  auto left = target->memory->list_dir("/in");
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u) << "nothing hidden is left";

  // A file that fails is discarded by the writer, and the tree it was built in goes.
  faults = std::make_shared<FaultFs>(memory);
  faults->add(Fault{Fault::Kind::fail, "read", "/src/sub/d.txt", {ErrorKind::unreachable, "disk gone"}});
  EXPECT_THAT(copy_across(pool, TransferEnd{faults, "mem://", "/src"}, TransferEnd{target, "dst://", "/in/again"},
                          control),
              FailsWith(ErrorKind::unreachable, "cannot read mem:///src/sub/d.txt: disk gone"));
  const std::vector<std::string> again = target->calls();
  // The log goes on from the first copy, so the search starts behind the calls already seen. The
  // match stops at "/in/" because the rest of the path is a temporary name.
  EXPECT_NE(std::find_if(again.begin() + static_cast<std::ptrdiff_t>(calls.size()), again.end(),
                         [](const std::string& call) { return call.starts_with("remove /in/"); }),
            again.end());
  left = target->memory->list_dir("/in");
  ASSERT_TRUE(left);
  // The one entry is "copy" from the first half.
  EXPECT_EQ(left->size(), 1u) << "the failed copy left nothing";
}

}  // namespace
}  // namespace transfer
