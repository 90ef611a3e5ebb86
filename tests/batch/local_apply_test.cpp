// Batch renames on the local disk: identity checks, a folder swapped for a link while the apply runs, the
// journal and its recovery at start, and a child process killed at chosen moments of a rename and its undo.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "batch/apply.h"
#include "batch/journal.h"
#include "batch/recovery.h"
#include "localfs/local_fs.h"
#include "operations_support/snapshot.h"
#include "runtime/pool.h"
#include "support/temp_dir.h"

namespace batch {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;

/// What a folder holds: each name with its content and inode.
struct Item {
  std::string content;
  std::uint64_t inode = 0;
  // Comparing inodes as well as content means a file replaced by an identical copy still counts as
  // a change.
  friend bool operator==(const Item&, const Item&) = default;
};
using Listing = std::map<std::string, Item>;

Listing list(const fs::path& folder) {
  Listing items;
  // The entry itself is examined with lstat, so for a link the inode is the link's and not its
  // target's.
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat status {};
    ::lstat(entry.path().c_str(), &status);
    items[entry.path().filename().string()] = Item{read_file(entry.path()), status.st_ino};
  }
  return items;
}

class LocalApplyTest : public ::testing::Test {
 protected:
  LocalApplyTest() { fs::create_directories(work()); }

  fs::path work() const { return dir.path() / "work"; }
  // The journals lie beside the work folder, not in it, so listings of the work folder hold only
  // the items.
  std::string journals() const { return (dir.path() / "journals").string(); }
  std::string at(const std::string& name) const { return (work() / name).string(); }
  void put(const std::string& name, const std::string& content) const { dir.write("work/" + name, content); }

  /// The plan of renames by name, each item with its identity as listed now.
  std::vector<RenamePair> plan_of(const std::vector<std::pair<std::string, std::string>>& renames) const {
    // The identity is read while the plan is built, so every source must exist by then. A later
    // change of the file under that name is what the apply has to notice.
    std::vector<RenamePair> plan;
    for (const auto& [from, to] : renames) plan.push_back({at(from), at(to), local->stat(at(from))->version_tag});
    return plan;
  }

  std::vector<std::string> journal_files() const {
    std::vector<std::string> names;
    // The folder may not have been created yet, and iterating over a missing directory would
    // throw. No folder counts as no journals.
    if (!fs::exists(journals())) return names;
    for (const auto& entry : fs::directory_iterator(journals())) names.push_back(entry.path().filename().string());
    return names;
  }

  runtime::BlockingPool blocking{2};
  std::shared_ptr<vfs::Vfs> local = std::make_shared<localfs::LocalFs>(blocking);
  testing_support::TempDir dir;
};

TEST_F(LocalApplyTest, AnExchangeIsJournaledAndTheJournalRemoved) {
  put("a", "a");
  put("b", "b");
  // Neither file can go straight to its target, as each target is the other's source; both have to
  // pass through temporary names.
  const AppliedRenames applied = apply_rename_plan(plan_of({{"a", "b"}, {"b", "a"}}), *local, journals());
  EXPECT_THAT(applied.errors, ::testing::IsEmpty());
  EXPECT_EQ(read_file(work() / "a"), "b");
  EXPECT_EQ(read_file(work() / "b"), "a");
  // Exactly two entries means that no temporary name was left behind.
  EXPECT_EQ(list(work()).size(), 2u);
  EXPECT_THAT(journal_files(), ::testing::IsEmpty());
}

TEST_F(LocalApplyTest, AnItemThatIsNoLongerTheOneListedIsRefused) {
  put("a", "a");
  put("b", "b");
  const std::vector<RenamePair> plan = plan_of({{"a", "x"}, {"b", "y"}});
  // Another program puts a new file in b's place: same name, another item.
  put("b.new", "new");
  // Renaming another file over b changes the inode under that name. Writing new content into b
  // could have kept the inode, and so the same item.
  fs::rename(work() / "b.new", work() / "b");
  const Listing before = list(work());
  const AppliedRenames applied = apply_rename_plan(plan, *local, journals());
  EXPECT_THAT(applied.errors,
              ::testing::ElementsAre(::testing::Field(&base::Error::message, operations_support::change_message(at("b")))));
  // The refusal covers the whole plan: a is still the listed item, but stays where it is because b
  // is not.
  EXPECT_EQ(applied.placements[0], std::make_pair(at("a"), at("a")));
  EXPECT_EQ(list(work()), before);
  EXPECT_THAT(journal_files(), ::testing::IsEmpty());

  put("c", "c");
  // The item itself is unchanged here; the plan is refused because its target lies in another
  // folder than its source.
  const AppliedRenames across = apply_rename_plan(
      {{at("c"), (dir.path() / "elsewhere").string(), local->stat(at("c"))->version_tag}}, *local, journals());
  EXPECT_THAT(across.errors,
              ::testing::ElementsAre(::testing::Field(
                  &base::Error::message, (dir.path() / "elsewhere").string() + std::string(kNotInOneFolder) + at("c"))));
}

// While a plan runs, another thread keeps exchanging the work folder with a link to a folder
// outside. A rename that looked its path up afresh could land outside, so the outside listing,
// inodes included, must stay the same in every round.
TEST_F(LocalApplyTest, AFolderSwappedForALinkRenamesNothingOutside) {
  constexpr int kItems = 50;
  constexpr int kRounds = 40;
  constexpr int kExchanges = 20'000;
  const fs::path outside = dir.path() / "outside";
  const fs::path link = dir.path() / "link";
  // The outside folder holds both the f and the g names, so the sources of either direction also
  // exist there, with contents that tell them from the inside items.
  for (int i = 0; i < kItems; ++i) {
    put("f" + std::to_string(i), "inside " + std::to_string(i));
    dir.write("outside/f" + std::to_string(i), "outside " + std::to_string(i));
    dir.write("outside/g" + std::to_string(i), "outside g " + std::to_string(i));
  }
  fs::create_directory_symlink(outside, link);
  const Listing outside_before = list(outside);
  int applied_rounds = 0;
  int refused_rounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The folder holds every item under its f or its g name: rename them all to the other.
    const bool on_f = fs::exists(work() / "f0");
    std::vector<std::pair<std::string, std::string>> renames;
    for (int i = 0; i < kItems; ++i) {
      const std::string f = "f" + std::to_string(i);
      const std::string g = "g" + std::to_string(i);
      renames.emplace_back(on_f ? f : g, on_f ? g : f);
    }
    // Built before the swapper starts, so the identities are those of the items inside.
    const std::vector<RenamePair> plan = plan_of(renames);
    std::atomic<bool> stop{false};
    int exchanges = 0;
    std::thread swapper([&] {
      for (; exchanges < kExchanges && !stop.load(); ++exchanges) {
        // RENAME_EXCHANGE swaps the two names in one atomic step, so both paths exist at every
        // moment and lead either to the folder or to the link.
        ASSERT_EQ(::renameat2(AT_FDCWD, work().c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
      }
    });
    const AppliedRenames applied = apply_rename_plan(plan, *local, journals());
    stop.store(true);
    swapper.join();
    // An odd number of exchanges leaves the link under the work path. After 7, for example, one
    // more puts the folder back. The counter is a plain int and may be read here because the
    // thread has been joined.
    if (exchanges % 2 == 1) {
      ASSERT_EQ(::renameat2(AT_FDCWD, work().c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
    }

    EXPECT_EQ(list(outside), outside_before);
    const Listing inside = list(work());
    ASSERT_EQ(inside.size(), static_cast<std::size_t>(kItems));
    // The first item decides which names to expect, and the loop holds all the others to it: a
    // round moves every item or none.
    const bool moved = inside.contains(renames[0].second);
    for (int i = 0; i < kItems; ++i) {
      const auto& [from, to] = renames[i];
      ASSERT_TRUE(inside.contains(moved ? to : from)) << (moved ? to : from);
      EXPECT_EQ(inside.at(moved ? to : from).content, "inside " + std::to_string(i));
    }
    if (moved) {
      EXPECT_THAT(applied.errors, ::testing::IsEmpty());
      ++applied_rounds;
    } else {
      EXPECT_THAT(applied.errors, ::testing::Not(::testing::IsEmpty()));
      ++refused_rounds;
    }
    EXPECT_THAT(journal_files(), ::testing::IsEmpty());
  }
  // How many rounds are applied depends on timing, so the numbers are printed and not asserted.
  std::cout << "swapped folder: " << applied_rounds << " rounds applied inside, " << refused_rounds
            << " refused, outside untouched\n";
}

/// Where an item of a recovery case is when the recovery starts.
enum class At { old_name, temporary, new_name };

TEST_F(LocalApplyTest, RecoveryFinishesOrRollsBackByWhatTheJournalSays) {
  struct Case {
    const char* what;
    JournalStage stage;
    std::vector<At> items;
    std::string stranger;  ///< a file another program made under this name before the start
    bool replaced_first;   ///< item 0 was replaced by another file under its temporary name
    bool expect_new;       ///< every item ends under its new name (else its old one)
  };
  // The stage gives the direction: aside and back lead to the old names, forward to the new ones.
  // When n2 is taken, going forward cannot be completed, so even item 0, already at n0, returns to
  // o0.
  const Case cases[] = {
      {"first pass cut short", JournalStage::aside, {At::temporary, At::temporary, At::old_name}, "", false, false},
      {"second pass cut short", JournalStage::forward, {At::new_name, At::temporary, At::temporary}, "", false, true},
      {"rollback cut short", JournalStage::back, {At::new_name, At::temporary, At::old_name}, "", false, false},
      {"a new name taken meanwhile", JournalStage::forward, {At::new_name, At::temporary, At::temporary}, "n2", false,
       false},
      {"an item replaced under its temporary name", JournalStage::aside, {At::temporary, At::temporary, At::old_name},
       "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work());
    fs::remove_all(journals());
    fs::create_directories(work());
    Journal journal{c.stage, {}};
    struct stat folder {};
    ::stat(work().c_str(), &folder);
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      const std::string index = std::to_string(i);
      // Device and inode start as zero and are filled in below, once the file exists and can be
      // examined.
      JournalEntry entry{work().string(), folder.st_dev, folder.st_ino, "o" + index,
                         ".plovik-rename-1-2-" + index, "n" + index, 0, 0};
      // Places the file where the interrupted run would have left it, so the folder and the
      // journal together form the state found at start.
      const std::string name = c.items[i] == At::old_name ? entry.old_name
                               : c.items[i] == At::temporary ? entry.temporary_name
                                                              : entry.new_name;
      put(name, "item " + index);
      struct stat item {};
      ::lstat(at(name).c_str(), &item);
      entry.device = item.st_dev;
      entry.inode = item.st_ino;
      journal.entries.push_back(entry);
    }
    if (!c.stranger.empty()) put(c.stranger, "stranger");
    if (c.replaced_first) {
      put("replacement", "replacement");
      // The entry keeps the inode of the first file, while the temporary name now holds another
      // one. Recovery can tell the difference only by comparing the two.
      fs::rename(work() / "replacement", work() / journal.entries[0].temporary_name);
    }
    // The returned value is dropped at once, yet the journal stays on disk, as the count of one
    // recovered journal below confirms.
    ASSERT_TRUE(JournalFile::create(journals(), journal).has_value());

    const JournalRecovery recovery = recover_rename_journals(journals());
    EXPECT_EQ(recovery.journals, 1u);
    ASSERT_EQ(recovery.summaries.size(), 1u);
    const Listing after = list(work());
    // Item 0 no longer exists once it has been replaced, so only the others can be expected under
    // their final names.
    for (std::size_t i = (c.replaced_first ? 1 : 0); i < c.items.size(); ++i) {
      const JournalEntry& entry = journal.entries[i];
      const std::string& name = c.expect_new ? entry.new_name : entry.old_name;
      ASSERT_TRUE(after.contains(name)) << name;
      EXPECT_EQ(after.at(name).content, "item " + std::to_string(i));
    }
    if (!c.stranger.empty()) {
      EXPECT_EQ(after.at(c.stranger).content, "stranger");
    }
    if (c.replaced_first) {
      // The file under the temporary name is not the item: never moved, and reported.
      EXPECT_EQ(after.at(journal.entries[0].temporary_name).content, "replacement");
      EXPECT_THAT(recovery.problems, ::testing::ElementsAre(::testing::HasSubstr("o0")));
    } else {
      // The exact count shows that no temporary name remains beside the items and the stranger.
      EXPECT_EQ(after.size(), c.items.size() + (c.stranger.empty() ? 0 : 1));
      EXPECT_THAT(recovery.problems, ::testing::IsEmpty());
    }
    // The journal goes even when a problem was reported: a replaced item cannot be found by a
    // later attempt either.
    EXPECT_THAT(journal_files(), ::testing::IsEmpty());
    EXPECT_THAT(recovery.summaries[0], ::testing::HasSubstr(c.expect_new ? "new names" : "old names"));
  }
}

TEST_F(LocalApplyTest, AnItemThatCannotGoBackKeepsItsJournalForTheNextStart) {
  struct stat folder {};
  ::stat(work().c_str(), &folder);
  // The item lies under its temporary name with the journal at the aside stage, so it belongs back
  // at a, which another program's file is about to occupy.
  put(".plovik-rename-1-2-0", "item");
  struct stat item {};
  ::lstat(at(".plovik-rename-1-2-0").c_str(), &item);
  const JournalEntry entry{work().string(), folder.st_dev, folder.st_ino, "a", ".plovik-rename-1-2-0", "b",
                           item.st_dev, item.st_ino};
  ASSERT_TRUE(JournalFile::create(journals(), Journal{JournalStage::aside, {entry}}).has_value());
  put("a", "another program's file");

  const JournalRecovery first = recover_rename_journals(journals());
  EXPECT_THAT(first.problems, ::testing::Contains(::testing::HasSubstr("the next start tries again")));
  // Neither file is lost: the stranger keeps the name and the item stays hidden, with the journal
  // as the record of where it belongs.
  EXPECT_EQ(read_file(work() / "a"), "another program's file");
  EXPECT_EQ(read_file(work() / ".plovik-rename-1-2-0"), "item");
  ASSERT_EQ(journal_files().size(), 1u);

  // With the name free again, the same journal is enough for the second run to finish and then be
  // removed.
  fs::remove(work() / "a");
  const JournalRecovery second = recover_rename_journals(journals());
  EXPECT_THAT(second.problems, ::testing::IsEmpty());
  EXPECT_THAT(second.summaries, ::testing::ElementsAre(::testing::HasSubstr("1 item is under its old name")));
  EXPECT_EQ(read_file(work() / "a"), "item");
  EXPECT_THAT(journal_files(), ::testing::IsEmpty());
}

TEST_F(LocalApplyTest, RecoveryLeavesJournalsItCannotTakeOn) {
  // No journal mentions this file. Looking like a temporary name is not reason enough for recovery
  // to move it.
  put(".plovik-rename-1-2-3", "hidden");
  fs::create_directories(journals());
  // A running writer's journal (this test's parent process) is its own business; a damaged one is reported.
  const std::string running = std::string(kJournalPrefix) + std::to_string(::getppid()) + "-1-1.json";
  std::ofstream(journals() + "/" + running) << journal_text(Journal{JournalStage::aside, {}});
  // The number in the name is above the largest process id Linux gives out, so no running process
  // can own this journal. The text breaks off after the stage key and cannot be parsed.
  std::ofstream(journals() + "/rename-999999999-1-1.json") << "{\"stage\": ";
  const JournalRecovery recovery = recover_rename_journals(journals());
  EXPECT_EQ(recovery.journals, 0u);
  EXPECT_THAT(recovery.problems, ::testing::ElementsAre(::testing::HasSubstr("cannot read the rename journal")));
  EXPECT_TRUE(fs::exists(journals() + "/" + running));
  // Both journals stay on disk: the one in use and the one that could not be read.
  EXPECT_EQ(journal_files().size(), 2u);
  EXPECT_EQ(read_file(work() / ".plovik-rename-1-2-3"), "hidden");
  // A journal folder that does not exist is the same as having nothing to recover.
  EXPECT_EQ(recover_rename_journals((dir.path() / "none").string()).problems.size(), 0u);
}

/// A child that renames 1,000 files and then renames them back (as undo does), killed at a chosen moment.
class KilledRenameTest : public LocalApplyTest {
 protected:
  static constexpr int kFiles = 1000;

  static std::string old_name(int i) { return "f" + std::to_string(i); }
  static std::string new_name(int i) { return "g" + std::to_string(i); }

  /// When to kill: at the `journal`-th journal put in place, or after `moves` renames in the folder.
  struct KillPoint {
    const char* what;
    // Zero means that this condition is not used; each kill point sets one of the two.
    int journal = 0;
    int moves = 0;
  };

  /// Runs the child until the kill point (or its end), kills it, and answers how many renames were seen.
  int run_until(const KillPoint& point, const std::vector<RenamePair>& forward, const std::vector<RenamePair>& back) {
    // The folder has to exist before it can be watched, and the watches have to be in place before
    // the fork, or the child's first renames could go unseen.
    fs::create_directories(journals());
    const int events = ::inotify_init1(IN_CLOEXEC);
    EXPECT_GE(events, 0);
    // Every rename within the folder gives one IN_MOVED_TO event, so an item that goes aside and
    // then to its target counts twice.
    EXPECT_GE(::inotify_add_watch(events, work().c_str(), IN_MOVED_TO), 0);
    const int journal_watch = ::inotify_add_watch(events, journals().c_str(), IN_MOVED_TO);
    EXPECT_GE(journal_watch, 0);
    const pid_t child = ::fork();
    // The child leaves with _exit, which skips destructors and exit handlers. An ordinary return
    // would carry on with the test in a second process and delete the shared temporary folder.
    if (child == 0) {
      (void)apply_rename_plan(forward, *local, journals());
      (void)apply_rename_plan(back, *local, journals());
      ::_exit(0);
    }
    // A pidfd becomes readable when the process ends, so one poll can wait for renames and for the
    // child's end without a timeout.
    const int child_fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    EXPECT_GE(child_fd, 0);
    int moves = 0;
    std::set<std::string> journals_seen;  // a journal is rewritten in place at each stage
    bool reached = false;
    // The buffer is read as inotify_event records, so it needs their alignment.
    alignas(struct inotify_event) char buffer[64 * 1024];
    while (!reached) {
      pollfd waits[2] = {{events, POLLIN, 0}, {child_fd, POLLIN, 0}};
      if (::poll(waits, 2, -1) < 0) break;
      // Events are looked at before the child's end, so those still queued when it exits are
      // counted first.
      if (waits[0].revents & POLLIN) {
        const ssize_t got = ::read(events, buffer, sizeof buffer);
        // One read returns several records of different lengths. Each is followed by len bytes of
        // name, padding included, which the offset has to step over.
        for (ssize_t offset = 0; offset < got;) {
          const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
          const std::string name = event->len > 0 ? event->name : "";
          if (event->wd == journal_watch) {
            // A set counts a journal once however often it is put in place, so the second name
            // seen belongs to the undo.
            if (name.starts_with(kJournalPrefix)) journals_seen.insert(name);
          } else {
            ++moves;
          }
          offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
        // Checked after a whole batch of events, so the count may have gone past the requested
        // number of moves.
        reached = (point.journal > 0 && static_cast<int>(journals_seen.size()) >= point.journal) || (point.moves > 0 && moves >= point.moves);
      } else if (waits[1].revents & POLLIN) {
        break;  // the child ended before the kill point
      }
    }
    ::kill(child, SIGKILL);
    // Waiting for the child matters beyond reaping it: recovery leaves the journal of a running
    // process alone, so the writer must be gone first.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(child_fd);
    ::close(events);
    // This is the number observed. The child may have made further renames before the signal
    // reached it.
    return moves;
  }
};

TEST_F(KilledRenameTest, EveryFileEndsUnderItsOldOrItsNewNameAfterTheStartUpRecovery) {
  // A full run makes 4,000 renames, two passes of 1,000 in each direction. So 2 * kFiles + 300 is
  // reached 300 items into the undo's first pass, and 3 * kFiles + 500 halfway through its second.
  const KillPoint points[] = {
      {"the rename's journal appears", 1, 0}, {"300 items aside", 0, 300},
      {"first pass done", 0, kFiles},         {"second pass half done", 0, kFiles + kFiles / 2},
      {"the undo's journal appears", 2, 0},   {"undo: 300 items aside", 0, 2 * kFiles + 300},
      {"undo: first pass done", 0, 3 * kFiles}, {"undo: second pass half done", 0, 3 * kFiles + kFiles / 2},
  };
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.what);
    fs::remove_all(work());
    fs::remove_all(journals());
    fs::create_directories(work());
    std::vector<std::pair<std::string, std::string>> renames;
    for (int i = 0; i < kFiles; ++i) {
      put(old_name(i), std::to_string(i));
      renames.emplace_back(old_name(i), new_name(i));
    }
    const std::vector<RenamePair> forward = plan_of(renames);
    std::vector<RenamePair> back;
    // The identity is carried over from the forward plan, because nothing exists yet under the new
    // names that could be examined.
    for (const RenamePair& pair : forward) back.push_back({pair.target, pair.source, pair.identity});

    const int moves = run_until(point, forward, back);
    std::size_t hidden_at_kill = 0;
    // Counted before the recovery runs, to show how many items were in mid-move at the kill.
    for (const auto& [name, item] : list(work())) hidden_at_kill += name.starts_with(kTemporaryPrefix) ? 1 : 0;
    const JournalRecovery recovery = recover_rename_journals(journals());
    EXPECT_THAT(recovery.problems, ::testing::IsEmpty());

    const Listing after = list(work());
    ASSERT_EQ(after.size(), static_cast<std::size_t>(kFiles));
    // As with the swapped folder, the first item's name decides and every other file has to agree,
    // so a mixture of old and new names fails.
    const bool on_new = after.contains(new_name(0));
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = on_new ? new_name(i) : old_name(i);
      ASSERT_TRUE(after.contains(name)) << name;
      EXPECT_EQ(after.at(name).content, std::to_string(i));
    }
    EXPECT_THAT(journal_files(), ::testing::IsEmpty());
    // The exact moment of the kill varies from run to run, so these figures are printed for
    // information and only the final state is asserted.
    std::cout << point.what << ": killed after " << moves << " renames with " << hidden_at_kill
              << " hidden names; recovered " << recovery.journals << " journal(s), "
              << (recovery.summaries.empty() ? std::string("nothing to do") : recovery.summaries.front())
              << "; every file under its " << (on_new ? "new" : "old") << " name\n";
  }
}

}  // namespace
}  // namespace batch
