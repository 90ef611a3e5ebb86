// The local location's trash: recoverable moves and their records, and the plain move, restore by name and
// emptying, over a private home trash and a RAM disk as a second volume.
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "os/beneath.h"
#include "localfs/recycle_bin.h"
#include "localfs/trash_internal.h"
#include "support/matchers.h"
#include "trash_fixture.h"

namespace localfs {
namespace {

namespace fs = std::filesystem;
using testing_support::FailsWith;
using testing_support::IsOk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LocalTrash : public testing::TrashFixture {
 protected:
  LocalFs& local() {
    if (!local_) local_ = std::make_unique<LocalFs>(runtime::blocking_pool(), services());
    return *local_;
  }

  /// The trash items now listed, as the location interface carries them.
  std::vector<os::TrashedItem> trashed() const {
    auto items = os::list_trash(config_, places().topdirs());
    EXPECT_THAT(items, IsOk());
    return items ? *items : std::vector<os::TrashedItem>();
  }

  std::unique_ptr<LocalFs> local_;
};

std::vector<std::string> record_paths(const vfs::TrashOutcome& outcome) {
  std::vector<std::string> paths;
  for (const vfs::TrashRecovery& record : outcome.records) paths.push_back(record.path);
  return paths;
}

TEST_F(LocalTrash, RestoreChecksEveryItemBeforeTheFirstMove) {
  for (const char* item : {"one/a.txt", "two/a.txt", "one/b.txt", "gone/c.txt"}) {
    temp_.write(item, item);
    ASSERT_THAT(os::move_to_trash(config_, path(item)), IsOk());
  }
  fs::remove(path("gone"));
  auto by_target = [&](const std::string& target) {
    for (const os::TrashedItem& item : trashed()) {
      if (item.origin_folder + "/" + item.name == path(target)) return item;
    }
    ADD_FAILURE() << target << " is not listed";
    return os::TrashedItem{};
  };
  const os::TrashedItem a1 = by_target("one/a.txt");
  const os::TrashedItem a2 = by_target("two/a.txt");
  const os::TrashedItem b = by_target("one/b.txt");
  const os::TrashedItem c = by_target("gone/c.txt");

  // Two items with one target: neither moves.
  os::TrashedItem twin = a2;
  twin.origin_folder = a1.origin_folder;
  EXPECT_THAT(detail::restore_items(config_, {b, a1, twin}, vfs::TakenName::refuse),
              FailsWith(base::ErrorKind::invalid_input, path("one/a.txt") + ": two items would be restored to this path"));
  // An occupied target: nothing moves, the item stays.
  temp_.write("two/a.txt", "new");
  EXPECT_THAT(detail::restore_items(config_, {b, a2}, vfs::TakenName::refuse),
              FailsWith(base::ErrorKind::already_exists, path("two/a.txt") + ": an item of that name is already there; nothing was overwritten"));
  // A missing origin folder: the item stays.
  EXPECT_THAT(detail::restore_items(config_, {b, c}, vfs::TakenName::refuse), FailsWith(base::ErrorKind::not_found));
  EXPECT_FALSE(fs::exists(path("one/b.txt")));
  EXPECT_FALSE(fs::exists(path("one/a.txt")));
  EXPECT_EQ(trashed().size(), 4u);
  EXPECT_EQ(testing_support::read_file(path("two/a.txt")), "new");
  EXPECT_THAT(detail::restore_items(config_, {}, vfs::TakenName::refuse), IsOk());
}

TEST_F(LocalTrash, ATakenNameIsRefusedSkippedOrKeptUnderAFreeName) {
  for (const char* item : {"one/a.txt", "one/b.txt"}) {
    temp_.write(item, item);
    ASSERT_THAT(os::move_to_trash(config_, path(item)), IsOk());
  }
  std::vector<os::TrashedItem> listed = trashed();
  ASSERT_EQ(listed.size(), 2u);
  std::sort(listed.begin(), listed.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
  const os::TrashedItem a = listed[0];
  const os::TrashedItem b = listed[1];
  temp_.write("one/a.txt", "new");
  // The first free name is taken too: the rename that never replaces finds it so and goes on to the next.
  temp_.write("one/a (copy).txt", "copy");

  EXPECT_THAT(detail::restore_items(config_, {b, a}, vfs::TakenName::refuse), FailsWith(base::ErrorKind::already_exists));
  EXPECT_FALSE(fs::exists(path("one/b.txt")));
  EXPECT_EQ(trashed().size(), 2u);

  ASSERT_THAT(detail::restore_items(config_, {b, a}, vfs::TakenName::skip), IsOk());
  EXPECT_EQ(testing_support::read_file(path("one/b.txt")), "one/b.txt");
  EXPECT_EQ(trashed(), std::vector<os::TrashedItem>{a});
  EXPECT_TRUE(fs::exists(path("data/Trash/info/a.txt.trashinfo")));

  ASSERT_THAT(detail::restore_items(config_, {a}, vfs::TakenName::keep_both), IsOk());
  EXPECT_EQ(testing_support::read_file(path("one/a (copy 2).txt")), "one/a.txt");
  EXPECT_EQ(testing_support::read_file(path("one/a.txt")), "new");
  EXPECT_EQ(testing_support::read_file(path("one/a (copy).txt")), "copy");
  // Restored under another name, it loses its record as any restored item does.
  EXPECT_TRUE(trashed().empty());
  EXPECT_TRUE(fs::is_empty(path("data/Trash/files")));
  EXPECT_TRUE(fs::is_empty(path("data/Trash/info")));
}

TEST_F(LocalTrash, ANameTakenAfterTheCheckIsKeptUnderTheNextFreeName) {
  for (const char* item : {"two/a.txt", "two/a (copy).txt"}) {
    temp_.write(item, item);
    ASSERT_THAT(os::move_to_trash(config_, path(item)), IsOk());
  }
  std::vector<os::TrashedItem> listed = trashed();
  ASSERT_EQ(listed.size(), 2u);
  std::sort(listed.begin(), listed.end(), [](const auto& x, const auto& y) { return x.name.size() < y.name.size(); });
  temp_.write("two/a.txt", "new");
  // "a (copy).txt" is free when both are checked; the first item, kept both, takes it before the second
  // moves, whose rename then finds it taken.
  ASSERT_THAT(detail::restore_items(config_, {listed[0], listed[1]}, vfs::TakenName::keep_both), IsOk());
  EXPECT_EQ(testing_support::read_file(path("two/a.txt")), "new");
  EXPECT_EQ(testing_support::read_file(path("two/a (copy).txt")), "two/a.txt");
  EXPECT_EQ(testing_support::read_file(path("two/a (copy) (copy).txt")), "two/a (copy).txt");
  EXPECT_TRUE(trashed().empty());
}

TEST_F(LocalTrash, EachMovedPathGetsTheRecordOfItsOwnNewItem) {
  for (const char* item : {"docs/a.txt", "docs/b.txt", "docs/old/a.txt"}) temp_.write(item, item);
  // An older item from the same path is already in the trash: its id was known before the move.
  ASSERT_THAT(os::move_to_trash(config_, path("docs/a.txt")), IsOk());
  temp_.write("docs/a.txt", "newer");

  vfs::TrashOutcome outcome = local().trash_recoverable_many({path("docs/a.txt"), path("docs/missing"), path("docs/b.txt")});
  EXPECT_THAT(record_paths(outcome), ElementsAre(path("docs/a.txt"), path("docs/b.txt")));
  EXPECT_THAT(outcome.failures,
              ElementsAre(base::Error{base::ErrorKind::not_found, "cannot move " + path("docs/missing") + " to trash: " +
                                                                       path("docs/missing") +
                                                                       ": No such file or directory (os error 2)"}));
  for (const vfs::TrashRecovery& record : outcome.records) {
    EXPECT_EQ(record.item.origin_folder + "/" + record.item.name, record.path);
    EXPECT_TRUE(fs::exists(record.item.id)) << record.item.id;
  }
  EXPECT_EQ(testing_support::read_file(outcome.records[0].item.id), "newer");
  EXPECT_EQ(trashed().size(), 3u);

  // Restoring a record puts back that very item; the older one from the same path stays trashed.
  ASSERT_THAT(local().restore_trashed(outcome.records[0]), IsOk());
  EXPECT_EQ(testing_support::read_file(path("docs/a.txt")), "newer");
  EXPECT_EQ(trashed().size(), 2u);
  // A second restore of the same record finds its place taken.
  EXPECT_THAT(local().restore_trashed(outcome.records[0]),
              FailsWith(base::ErrorKind::already_exists,
                        "cannot restore " + path("docs/a.txt") + ": the original location is occupied"));
}

// Another program's restore can free a stored name that this move then takes again: the record found is
// still this move's own item, never the freed name's earlier one.
TEST_F(LocalTrash, TwoWritersTrashingAndRestoringOneNameEachGetTheirOwnRecords) {
  constexpr int kRounds = 150;
  auto round_trips = [this](const std::string& folder, std::string* failure) {
    LocalFs own(runtime::blocking_pool(), services());
    const std::string item = path(folder + "/probe");
    for (int round = 0; round < kRounds && failure->empty(); ++round) {
      temp_.write(folder + "/probe", folder);
      auto record = own.trash_recoverable(item);
      if (!record) {
        *failure = "round " + std::to_string(round) + ": " + record.error().message;
      } else if (auto restored = own.restore_trashed(*record); !restored) {
        *failure = "round " + std::to_string(round) + ": " + restored.error().message;
      } else if (testing_support::read_file(item) != folder) {
        *failure = "round " + std::to_string(round) + ": another writer's item came back";
      } else {
        fs::remove(item);
      }
    }
  };
  std::string first_failure, second_failure;
  std::thread other(round_trips, "one", &first_failure);
  round_trips("two", &second_failure);
  other.join();
  EXPECT_EQ(first_failure, "");
  EXPECT_EQ(second_failure, "");
  EXPECT_THAT(trashed(), IsEmpty());
}

TEST_F(LocalTrash, APathThroughALinkGetsItsRecordAndComesBack) {
  temp_.write("real/a.txt", "a");
  fs::create_directory_symlink(path("real"), path("docs/via"));
  const std::string given = path("docs/via/a.txt");
  auto record = local().trash_recoverable(given);
  ASSERT_THAT(record, IsOk());
  EXPECT_EQ(record->path, given);
  EXPECT_EQ(record->item.origin_folder, path("real"));
  ASSERT_THAT(local().restore_trashed(*record), IsOk());
  EXPECT_EQ(testing_support::read_file(path("real/a.txt")), "a");
}

TEST_F(LocalTrash, OneItemGivesItsFailuresJoinedOrItsRecord) {
  EXPECT_THAT(local().trash_recoverable(path("docs/missing")),
              FailsWith(base::ErrorKind::not_found, "cannot move " + path("docs/missing") + " to trash: " +
                                                    path("docs/missing") + ": No such file or directory (os error 2)"));
  vfs::TrashOutcome nothing = local().trash_recoverable_many({});
  EXPECT_THAT(nothing.records, IsEmpty());
  EXPECT_THAT(nothing.failures, IsEmpty());

  // A home trash that cannot be read stops everything before anything moves.
  temp_.write("docs/a.txt", "a");
  config_.home_trash = "/" + std::string(5000, 'x') + "/Trash";
  vfs::TrashOutcome unread = LocalFs(runtime::blocking_pool(), services()).trash_recoverable_many({path("docs/a.txt")});
  EXPECT_THAT(unread.records, IsEmpty());
  ASSERT_EQ(unread.failures.size(), 1u);
  EXPECT_THAT(unread.failures[0].message, ::testing::StartsWith("cannot read trash recovery identities: /xxx"));
  EXPECT_THAT(unread.failures[0].message, ::testing::EndsWith(": File name too long (os error 36)"));
  EXPECT_TRUE(fs::exists(path("docs/a.txt")));
}

TEST_F(LocalTrash, ARestoreRefusesWhatTheRecordNoLongerNames) {
  for (const char* item : {"one/a.txt", "two/a.txt", "docs/gone.txt"}) temp_.write(item, item);
  auto first = local().trash_recoverable(path("one/a.txt"));
  auto gone = local().trash_recoverable(path("docs/gone.txt"));
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(gone, IsOk());

  // Occupied: checked first; the item stays in the trash.
  temp_.write("one/a.txt", "new");
  EXPECT_THAT(local().restore_trashed(*first),
              FailsWith(base::ErrorKind::already_exists,
                        "cannot restore " + path("one/a.txt") + ": the original location is occupied"));
  fs::remove(path("one/a.txt"));

  // Gone: deleted for good meanwhile.
  for (const os::TrashedItem& item : trashed()) {
    if (item.name == "gone.txt") {
      ASSERT_THAT(os::delete_items(config_, {item}), IsOk());
    }
  }
  EXPECT_THAT(local().restore_trashed(*gone),
              FailsWith(base::ErrorKind::not_found,
                        "cannot restore " + path("docs/gone.txt") + ": its recorded version is no longer in the trash"));

  // Reused: the item left by other means and its stored name went to an item from another folder.
  ASSERT_THAT(local().restore_from_trash({"/anything/a.txt"}), IsOk());
  fs::remove(path("one/a.txt"));
  ASSERT_THAT(local().trash({path("two/a.txt")}), IsOk());
  ASSERT_EQ(trashed().size(), 1u);
  ASSERT_EQ(trashed()[0].id, first->item.id);
  EXPECT_THAT(local().restore_trashed(*first),
              FailsWith(base::ErrorKind::not_found, "cannot restore " + path("one/a.txt") + ": its trash identity was reused"));
  EXPECT_FALSE(fs::exists(path("one/a.txt")));

  // A missing origin folder: the move fails and the item stays.
  temp_.write("lone/x.txt", "x");
  auto lone = local().trash_recoverable(path("lone/x.txt"));
  ASSERT_THAT(lone, IsOk());
  fs::remove(path("lone"));
  EXPECT_THAT(local().restore_trashed(*lone),
              FailsWith(base::ErrorKind::not_found, "cannot restore " + path("lone/x.txt") + ": " + path("lone") +
                                                        ": No such file or directory (os error 2)"));
  EXPECT_TRUE(fs::exists(lone->item.id));
}

TEST_F(LocalTrash, ManyRestoresAnswerEachAsItsOwnRestoreWouldInTurn) {
  for (const char* item : {"box/inner.txt", "docs/a.txt", "docs/b.txt", "docs/gone.txt", "docs/taken.txt"}) {
    temp_.write(item, item);
  }
  auto inner = local().trash_recoverable(path("box/inner.txt"));
  auto box = local().trash_recoverable(path("box"));
  auto older = local().trash_recoverable(path("docs/a.txt"));
  temp_.write("docs/a.txt", "newer");
  auto newer = local().trash_recoverable(path("docs/a.txt"));
  auto gone = local().trash_recoverable(path("docs/gone.txt"));
  auto taken = local().trash_recoverable(path("docs/taken.txt"));
  auto b = local().trash_recoverable(path("docs/b.txt"));
  for (const auto* record : {&inner, &box, &older, &newer, &gone, &taken, &b}) ASSERT_THAT(*record, IsOk());
  for (const os::TrashedItem& item : trashed()) {
    if (item.name == "gone.txt") {
      ASSERT_THAT(os::delete_items(config_, {item}), IsOk());
    }
  }
  temp_.write("docs/taken.txt", "someone else's");

  // The folder comes back before the item inside it, whose origin folder did not exist when the batch
  // began; the second item for one path finds the first one there.
  const std::vector<base::Status> restored =
      local().restore_trashed_many({*box, *inner, *newer, *older, *gone, *taken, *b});
  ASSERT_EQ(restored.size(), 7u);
  EXPECT_THAT(restored[0], IsOk());
  EXPECT_THAT(restored[1], IsOk());
  EXPECT_THAT(restored[2], IsOk());
  EXPECT_THAT(restored[3], FailsWith(base::ErrorKind::already_exists,
                                     "cannot restore " + path("docs/a.txt") + ": the original location is occupied"));
  EXPECT_THAT(restored[4], FailsWith(base::ErrorKind::not_found, "cannot restore " + path("docs/gone.txt") +
                                                                     ": its recorded version is no longer in the trash"));
  EXPECT_THAT(restored[5], FailsWith(base::ErrorKind::already_exists,
                                     "cannot restore " + path("docs/taken.txt") + ": the original location is occupied"));
  EXPECT_THAT(restored[6], IsOk());
  EXPECT_EQ(testing_support::read_file(path("box/inner.txt")), "box/inner.txt");
  EXPECT_EQ(testing_support::read_file(path("docs/a.txt")), "newer");
  EXPECT_EQ(testing_support::read_file(path("docs/taken.txt")), "someone else's");
  EXPECT_EQ(testing_support::read_file(path("docs/b.txt")), "docs/b.txt");
  // What failed stays in the trash with its record, and comes back once its place is free.
  ASSERT_EQ(trashed().size(), 2u);
  fs::remove(path("docs/a.txt"));
  fs::remove(path("docs/taken.txt"));
  const std::vector<base::Status> again = local().restore_trashed_many({*older, *taken});
  EXPECT_THAT(again, ElementsAre(IsOk(), IsOk()));
  EXPECT_EQ(testing_support::read_file(path("docs/a.txt")), "docs/a.txt");
  EXPECT_THAT(trashed(), IsEmpty());
  EXPECT_THAT(local().restore_trashed_many({}), IsEmpty());
}

TEST_F(LocalTrash, ItemsOnASecondVolumeGoToThatVolumesTrash) {
  if (!mount_second_volume()) GTEST_FAIL() << why_not_;
  temp_.write("volume/d/f.txt", "on the RAM disk");
  auto record = local().trash_recoverable(volume_ + "/d/f.txt");
  ASSERT_THAT(record, IsOk());
  EXPECT_EQ(record->item.id, volume_ + "/.Trash-0/files/f.txt");
  EXPECT_EQ(record->item.origin_folder, volume_ + "/d");
  EXPECT_EQ(fs::status(volume_ + "/.Trash-0").permissions(), fs::perms::owner_all);
  EXPECT_THAT(testing_support::read_file(volume_ + "/.Trash-0/info/f.txt.trashinfo"),
              ::testing::HasSubstr("\nPath=d/f.txt\n"));
  EXPECT_FALSE(fs::exists(config_.home_trash)) << "nothing crosses into the home trash";
  ASSERT_THAT(local().restore_trashed(*record), IsOk());
  EXPECT_EQ(testing_support::read_file(volume_ + "/d/f.txt"), "on the RAM disk");
}

// The Recycle Bin reads the trash of every mount that is not a pseudo file system, as the mount table
// lists them: an item trashed on a RAM disk (as on /dev/shm or /run/user/UID) lists there and restores.
TEST_F(LocalTrash, AnItemTrashedOnARamDiskListsInTheRecycleBinAndRestores) {
  if (!mount_second_volume()) GTEST_FAIL() << why_not_;
  TrashPlaces mounted;
  mounted.config = config_;
  mounted.topdirs = TrashPlaces::current(nullptr).topdirs;
  ASSERT_THAT(mounted.topdirs(), ::testing::Contains(volume_));
  LocalServices services;
  services.trash = mounted;
  LocalFs disk(runtime::blocking_pool(), services);
  temp_.write("volume/d/f.txt", "on the RAM disk");
  ASSERT_THAT(disk.trash({volume_ + "/d/f.txt"}), IsOk());
  EXPECT_FALSE(fs::exists(volume_ + "/d/f.txt"));

  LocalRecycleBinFs recycle(mounted);
  const auto listed = listing_by_name(recycle);
  ASSERT_EQ(listed.count("f.txt"), 1u);
  ASSERT_THAT(recycle.restore_from_trash({listed.at("f.txt").path}), IsOk());
  EXPECT_EQ(testing_support::read_file(volume_ + "/d/f.txt"), "on the RAM disk");
  EXPECT_EQ(listing_by_name(recycle).count("f.txt"), 0u);
}

TEST_F(LocalTrash, AVolumeWithoutAUsableTrashKeepsItsItems) {
  if (!mount_second_volume()) GTEST_FAIL() << why_not_;
  temp_.write("volume/f.txt", "f");
  EXPECT_THAT(local().trash({volume_}),
              FailsWith(base::ErrorKind::invalid_input,
                        "cannot move to trash: " + volume_ + " is the top of a volume and cannot be moved to the trash"));
  fs::create_directory(path("elsewhere"));
  fs::create_directory_symlink(path("elsewhere"), volume_ + "/.Trash-0");
  EXPECT_THAT(local().trash({volume_ + "/f.txt"}),
              FailsWith(base::ErrorKind::unsupported,
                        "cannot move to trash: " + volume_ + "/f.txt: no trash folder can be used on its volume"));
  EXPECT_EQ(testing_support::read_file(volume_ + "/f.txt"), "f");
  EXPECT_TRUE(fs::is_empty(path("elsewhere")));
  EXPECT_FALSE(fs::exists(config_.home_trash));

  // A shared .Trash without the sticky bit is passed over for .Trash-$uid.
  fs::remove(volume_ + "/.Trash-0");
  fs::create_directory(volume_ + "/.Trash");
  fs::permissions(volume_ + "/.Trash", fs::perms::all);
  ASSERT_THAT(local().trash({volume_ + "/f.txt"}), IsOk());
  EXPECT_TRUE(fs::exists(volume_ + "/.Trash-0/files/f.txt"));
  EXPECT_TRUE(fs::is_empty(volume_ + "/.Trash"));
}

TEST_F(LocalTrash, PlainMovesRestoresByNameAndEmptying) {
  for (const char* item : {"docs/a.txt", "docs/b.txt", "docs/c.txt"}) temp_.write(item, item);
  // A list naming a missing item moves nothing.
  EXPECT_THAT(local().trash({path("docs/a.txt"), path("docs/missing")}),
              FailsWith(base::ErrorKind::not_found, "cannot move to trash: " + path("docs/missing") +
                                                        ": No such file or directory (os error 2)"));
  EXPECT_TRUE(fs::exists(path("docs/a.txt")));
  ASSERT_THAT(local().trash({path("docs/a.txt"), path("docs/b.txt"), path("docs/c.txt")}), IsOk());
  EXPECT_EQ(trashed().size(), 3u);

  // Names that select nothing, and paths without a name, change nothing.
  EXPECT_THAT(local().restore_from_trash({"/", path("docs/none.txt")}), IsOk());
  EXPECT_EQ(trashed().size(), 3u);
  // One request for all selected items: one taken place restores none.
  temp_.write("docs/b.txt", "new");
  EXPECT_THAT(local().restore_from_trash({"/x/a.txt", "/y/b.txt"}), FailsWith(base::ErrorKind::already_exists));
  EXPECT_FALSE(fs::exists(path("docs/a.txt")));
  ASSERT_THAT(local().restore_from_trash({"/x/a.txt"}), IsOk());
  EXPECT_EQ(testing_support::read_file(path("docs/a.txt")), "docs/a.txt");

  ASSERT_THAT(local().empty_trash(), IsOk());
  EXPECT_THAT(trashed(), IsEmpty());
  EXPECT_TRUE(fs::is_empty(config_.home_trash + "/files"));
  EXPECT_THAT(local().empty_trash(), IsOk());
}

TEST_F(LocalTrash, EmptyingReachesEveryTrashOfTheUser) {
  if (!mount_second_volume()) GTEST_FAIL() << why_not_;
  temp_.write("docs/a.txt", "a");
  temp_.write("volume/b/c.txt", "c");
  ASSERT_THAT(local().trash({path("docs/a.txt"), volume_ + "/b"}), IsOk());
  EXPECT_EQ(trashed().size(), 2u);
  ASSERT_THAT(local().empty_trash(), IsOk());
  EXPECT_THAT(trashed(), IsEmpty());
  EXPECT_TRUE(fs::is_empty(volume_ + "/.Trash-0/files"));
  EXPECT_TRUE(fs::is_empty(volume_ + "/.Trash-0/info"));
}

/// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The replacement of a taken file, its folder traded for a link to a folder holding the same name once the
// replacement began: the trash refuses in the sentence of a traded folder and moves nothing; traded back,
// each step goes by the held folder even while its path leads elsewhere, the outside file untouched.
TEST_F(LocalTrash, AReplacementActsInTheFolderItHeldWhateverItsPathLeadsTo) {
  temp_.write("docs/t.txt", "old");
  temp_.write("outside/t.txt", "OUTSIDE");
  auto begun = local().begin_replacement(path("docs/t.txt"), ".plovik-transfer-");
  ASSERT_THAT(begun, IsOk());
  vfs::EntryReplacement& replacement = **begun;
  EXPECT_TRUE(fs::path(replacement.staged()).parent_path().filename().string().starts_with(".plovik-transfer-"));
  temp_.write(replacement.staged().substr(temp_.str().size() + 1), "new");
  const auto trade = [&] {
    fs::rename(path("docs"), path("held"));
    fs::create_directory_symlink(path("outside"), path("docs"));
  };
  const auto trade_back = [&] {
    fs::remove(path("docs"));
    fs::rename(path("held"), path("docs"));
  };

  trade();
  EXPECT_EQ(replacement.check_in_place().error(), os::replaced_by_link(path("docs")));
  vfs::TrashOutcome refused = replacement.trash_target();
  EXPECT_TRUE(refused.records.empty());
  EXPECT_THAT(refused.failures, ElementsAre(os::replaced_by_link(path("docs"))));
  EXPECT_TRUE(trashed().empty());
  trade_back();

  vfs::TrashOutcome moved = replacement.trash_target();
  ASSERT_EQ(moved.records.size(), 1u) << (moved.failures.empty() ? "" : moved.failures.front().message);
  // The publication and the rollback while the path leads outside: both land in the held folder.
  trade();
  ASSERT_THAT(replacement.publish(), IsOk());
  EXPECT_EQ(testing_support::read_file(path("held/t.txt")), "new");
  ASSERT_TRUE(fs::remove(path("held/t.txt")));
  ASSERT_THAT(replacement.restore(moved.records.front()), IsOk());
  EXPECT_EQ(testing_support::read_file(path("held/t.txt")), "old");
  EXPECT_FALSE(replacement.discard().has_value());
  EXPECT_EQ(testing_support::read_file(path("outside/t.txt")), "OUTSIDE");
  EXPECT_THAT(names_in(path("held")), ElementsAre("t.txt"));
  EXPECT_THAT(names_in(path("outside")), ElementsAre("t.txt"));
  trade_back();

  // A folder traded before the replacement begins is refused at once, with nothing made anywhere.
  trade();
  EXPECT_EQ(local().begin_replacement(path("docs/t.txt"), ".plovik-transfer-").error(),
            os::replaced_by_link(path("docs")));
  EXPECT_THAT(names_in(path("outside")), ElementsAre("t.txt"));
}

}  // namespace
}  // namespace localfs
