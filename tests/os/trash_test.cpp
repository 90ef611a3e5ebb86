/*
 * Exercises the trash on real temporary folders: first the text of a record, then moving, listing,
 * restoring, deleting, and settling what a killed process left. A trashed item is a pair,
 * `files/<stored name>` and `info/<stored name>.trashinfo`, so the tests compare what the calls
 * report with what both folders hold. `HomeTrash` supplies an empty tree and a configuration;
 * `RestoreBatch` adds three trashed items and `VolumeTrash` a second trash in a folder playing a
 * volume. The time zone is shared by the whole process, so tests that compare exact dates set it
 * themselves.
 */
#include "os/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/processes.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace os {
namespace {

namespace fs = std::filesystem;
using testing_support::FailsWith;
using testing_support::IsOk;
using testing_support::TempDir;

/// Local time two hours east of UTC, without summer time: dates in records differ from UTC.
void use_fixed_zone() {
  ::setenv("TZ", "PLV-2", 1);
  ::tzset();
}

// Encoding works on bytes, not characters: the two bytes of a UTF-8 letter become two escapes, and
// a lone `\xE9` becomes one. Decoding must give back exactly the same bytes, or a restore would
// look for another name.
TEST(TrashPath, EncodesLikeOtherToolsAndRoundTripsAnyBytes) {
  struct Case {
    std::string bytes;
    std::string encoded;
  };
  // Slashes, letters, digits and `-`, `_`, `.`, `~` stay as they are. The percent sign itself must
  // be escaped, otherwise `b%.txt` would read back as a broken escape.
  const std::vector<Case> cases = {
      {"/home/u/docs/a b%.txt", "/home/u/docs/a%20b%25.txt"},
      {"d/f", "d/f"},
      {"/x/A-z_0.9~", "/x/A-z_0.9~"},
      {"/x/caf\xC3\xA9", "/x/caf%C3%A9"},
      {"/x/caf\xE9", "/x/caf%E9"},  // not UTF-8: kept byte for byte
      {"/x/a\nb#[=]", "/x/a%0Ab%23%5B%3D%5D"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_trash_path(c.bytes), c.encoded) << c.bytes;
    EXPECT_EQ(decode_trash_path(c.encoded), c.bytes) << c.encoded;
  }
  // Encoding writes upper-case hex digits, but records with lower-case ones are read too.
  EXPECT_EQ(decode_trash_path("/x/%c3%a9"), "/x/\xC3\xA9");
  // An escape that is cut short or has a digit that is not hexadecimal makes the whole path
  // unreadable; no partly decoded path is returned.
  for (const char* broken : {"/x/%", "/x/%4", "/x/%zz", "/x/%G1"}) {
    EXPECT_EQ(decode_trash_path(broken), std::nullopt) << broken;
  }
}

// A record fails in two degrees. A missing or unusable date costs only the date, while a fault in
// the header, the path or the line structure, or a repeated key, rejects the record.
TEST(TrashInfo, ReadsOnlyWellFormedRecords) {
  // A record's date names no zone, so the expected instant holds only once the zone is fixed.
  use_fixed_zone();
  // 2024-05-01 14:03:09 at UTC+2 is 12:03:09 UTC.
  const std::int64_t may_first = 1714564989;
  struct Case {
    const char* label;
    std::string text;
    std::optional<std::string> path;  ///< none: malformed
    // None also for a readable record without a usable date; such a record still has its path.
    std::optional<std::int64_t> deleted = std::nullopt;
  };
  // The escaped space shows that the parser returns the decoded path, `/home/u/a b`.
  const std::string good = "[Trash Info]\nPath=/home/u/a%20b\nDeletionDate=2024-05-01T14:03:09\n";
  // The last row pads a comment line, which is otherwise ignored, with `kMaxTrashInfoBytes`
  // characters, so the size alone is what rejects it.
  const std::vector<Case> cases = {
      {"written by another tool", good, "/home/u/a b", may_first},
      {"relative path, no final line feed", "[Trash Info]\nPath=d/f\nDeletionDate=2024-05-01T14:03:09", "d/f",
       may_first},
      {"comments, blank lines, other keys", "[Trash Info]\n# x\n\nOther=1\nPath=/a\nDeletionDate=2024-05-01T14:03:09\n",
       "/a", may_first},
      {"another group afterwards is not read", "[Trash Info]\nPath=/a\n[Other]\nPath=/b\n", "/a"},
      {"date with a zone", "[Trash Info]\nPath=/a\nDeletionDate=2024-05-01T14:03:09Z\n", "/a"},
      {"date out of range", "[Trash Info]\nPath=/a\nDeletionDate=2024-13-01T14:03:09\n", "/a"},
      {"no date", "[Trash Info]\nPath=/a\n", "/a"},
      {"no header", "Path=/a\nDeletionDate=2024-05-01T14:03:09\n", std::nullopt},
      {"header not first", "\n[Trash Info]\nPath=/a\n", std::nullopt},
      {"header with spaces", "[Trash Info] \nPath=/a\n", std::nullopt},
      {"no path", "[Trash Info]\nDeletionDate=2024-05-01T14:03:09\n", std::nullopt},
      {"path in another group", "[Trash Info]\n[Other]\nPath=/a\n", std::nullopt},
      {"two paths", "[Trash Info]\nPath=/a\nPath=/b\n", std::nullopt},
      {"two dates", "[Trash Info]\nPath=/a\nDeletionDate=2024-05-01T14:03:09\nDeletionDate=2024-05-01T14:03:09\n",
       std::nullopt},
      {"empty path", "[Trash Info]\nPath=\n", std::nullopt},
      {"bad escape", "[Trash Info]\nPath=/a%2\n", std::nullopt},
      {"escaped NUL", "[Trash Info]\nPath=/a%00b\n", std::nullopt},
      {"raw NUL", std::string("[Trash Info]\nPath=/a\0b\n", 21), std::nullopt},
      {"line without =", "[Trash Info]\nPath=/a\ngarbage\n", std::nullopt},
      {"too long", "[Trash Info]\nPath=/a\n#" + std::string(kMaxTrashInfoBytes, 'x') + "\n", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<TrashInfo> info = parse_trash_info(c.text);
    // Stops the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(info.has_value(), c.path.has_value()) << c.label;
    if (!info) continue;
    EXPECT_EQ(info->path, *c.path) << c.label;
    EXPECT_EQ(info->deleted, c.deleted) << c.label;
  }
}

// Writing and reading must be inverses for the path's bytes and for the instant: 12:03:09 UTC is
// written as 14:03:09 two hours to the east and comes back as the same number of seconds.
TEST(TrashInfo, WritesLocalTimeThatReadsBack) {
  use_fixed_zone();
  const std::string text = format_trash_info("/home/u/caf\xE9 %", 1714564989);
  EXPECT_EQ(text, "[Trash Info]\nPath=/home/u/caf%E9%20%25\nDeletionDate=2024-05-01T14:03:09\n");
  std::optional<TrashInfo> info = parse_trash_info(text);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->path, "/home/u/caf\xE9 %");
  EXPECT_EQ(info->deleted, 1714564989);
}

/// A record's local date means the instant `mktime` gives it, on both sides of each change of the summer
/// time and inside the hour skipped or repeated by it, in zones west and east of UTC.
TEST(TrashInfo, ReadsLocalTimeAcrossSummerTimeChangesAsMktimeDoes) {
  // A zone with the two days in 2024 on which its clocks change.
  struct Zone {
    const char* tz;
    const char* spring_day;  // the day the clocks go forward
    const char* autumn_day;  // the day they go back
  };
  // One zone lies west of UTC and one east, so a mistake in the sign of the offset cannot pass
  // both.
  const Zone zones[] = {
      {"America/New_York", "2024-03-10", "2024-11-03"},
      {"Europe/Berlin", "2024-03-31", "2024-10-27"},
  };
  for (const Zone& zone : zones) {
    SCOPED_TRACE(zone.tz);
    // With an unknown zone name the C library silently uses UTC, which has no clock changes, and
    // the loop would then prove nothing.
    ASSERT_TRUE(fs::exists(std::string("/usr/share/zoneinfo/") + zone.tz)) << "the zone data is missing";
    ::setenv("TZ", zone.tz, 1);
    ::tzset();
    for (const char* day : {zone.spring_day, zone.autumn_day}) {
      // From the day before to the day after, every 10 minutes.
      for (int minutes = 0; minutes < 3 * 24 * 60; minutes += 10) {
        // Each step builds a local date as text, asks `mktime` which instant it means, and expects
        // the parser to answer the same.
        std::tm fields{};
        ASSERT_EQ(std::sscanf(day, "%d-%d-%d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday), 3);
        // `std::tm` counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
        fields.tm_year -= 1900;
        fields.tm_mon -= 1;
        // Minutes 0 to 1439 give the day before, 1440 to 2879 the day itself and the rest the day
        // after. For 2024-03-31 the last of these is the 32nd of March, which `timegm` below turns
        // into the 1st of April.
        fields.tm_mday += minutes / (24 * 60) - 1;
        fields.tm_hour = minutes / 60 % 24;
        fields.tm_min = minutes % 60;
        // A second other than zero makes a parser that drops the seconds fail.
        fields.tm_sec = 7;
        ::timegm(&fields);  // the day after the month's last is the next month's first
        // The text must be made before `mktime` runs, since `mktime` rewrites the fields: a time
        // inside the skipped hour would come out as another hour.
        char date[64];
        std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                      fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
        // A negative value lets `mktime` find out whether summer time applies. After `timegm` the
        // field would otherwise claim standard time on summer days as well.
        fields.tm_isdst = -1;
        const std::time_t expected = std::mktime(&fields);
        std::optional<TrashInfo> info =
            parse_trash_info(std::string("[Trash Info]\nPath=/a\nDeletionDate=") + date + "\n");
        ASSERT_TRUE(info.has_value()) << date;
        EXPECT_EQ(info->deleted, static_cast<std::int64_t>(expected)) << date;
      }
    }
  }
  // The zone outlives the test, so the loop's last one is replaced by the fixed one.
  use_fixed_zone();
}

/// A home trash in a temporary folder (on the same mount as the items the tests make there).
class HomeTrash : public ::testing::Test {
 protected:
  HomeTrash() {
    // Only the path is set. The folders do not exist yet, so the first move has to create them
    // with the right permissions.
    config_.home_trash = temp_.str() + "/data/Trash";
    config_.uid = ::getuid();
    fs::create_directories(temp_.path() / "docs");
  }

  std::string path(const std::string& relative) const { return temp_.str() + "/" + relative; }

  // Lists without any volume folder, so only the home trash is read. A failed listing is recorded
  // as a test failure and gives an empty list, which lets the caller go on without dereferencing
  // an error.
  std::vector<TrashedItem> items() const {
    auto listed = list_trash(config_, {});
    EXPECT_THAT(listed, IsOk());
    return listed ? *listed : std::vector<TrashedItem>();
  }

  TempDir temp_;
  TrashConfig config_;
};

/// `item` put back through a batch of its own.
base::Status restore_one(const TrashConfig& config, const TrashedItem& item) {
  // The batch is a temporary that ends with this statement, so the record of an item put back is
  // already gone when the caller looks.
  return TrashRestore(config, {}).restore(item);
}

// Follows two items through the whole cycle, one file that is restored and one folder that is
// deleted, and checks the files on disk after each stage as well as the listing.
TEST_F(HomeTrash, MovesListsRestoresAndDeletes) {
  use_fixed_zone();
  temp_.write("docs/a b%.txt", "alpha");
  temp_.write("docs/folder/inner.txt", "inner");
  // Taken before the moves: with the current time read afterwards it encloses the deletion time,
  // which has whole seconds, so both bounds include equality.
  const std::time_t before = std::time(nullptr);
  ASSERT_THAT(move_to_trash(config_, path("docs/a b%.txt")), IsOk());
  ASSERT_THAT(move_to_trash(config_, path("docs/folder")), IsOk());
  EXPECT_FALSE(fs::exists(path("docs/a b%.txt")));

  // The layout other tools read: folders 0700, records 0600 with the encoded absolute path.
  for (const char* folder : {"data/Trash", "data/Trash/files", "data/Trash/info"}) {
    EXPECT_EQ(fs::status(path(folder)).permissions(), fs::perms::owner_all) << folder;
  }
  const std::string record = testing_support::read_file(path("data/Trash/info/a b%.txt.trashinfo"));
  // Only the beginning is compared because the date depends on the moment of the move. The path is
  // the absolute one in its escaped form, whereas the record's file name keeps the plain bytes `a
  // b%.txt`.
  EXPECT_THAT(record, ::testing::StartsWith("[Trash Info]\nPath=" + encode_trash_path(path("docs/a b%.txt")) +
                                            "\nDeletionDate="));
  EXPECT_EQ(fs::status(path("data/Trash/info/a b%.txt.trashinfo")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  std::vector<TrashedItem> listed = items();
  ASSERT_EQ(listed.size(), 2u);
  // The test assumes no order of the listing; sorting by name puts `a b%.txt` at index 0 and
  // `folder` at index 1.
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  EXPECT_EQ(listed[0].name, "a b%.txt");
  EXPECT_EQ(listed[0].origin_folder, path("docs"));
  // The id is the full path of the item under `files/`, and `stored_name` is the last part of it.
  EXPECT_EQ(listed[0].id, path("data/Trash/files/a b%.txt"));
  EXPECT_EQ(listed[0].stored_name, "a b%.txt");
  EXPECT_TRUE(listed[0].restorable);
  EXPECT_GE(listed[0].deleted, before);
  EXPECT_LE(listed[0].deleted, std::time(nullptr));
  EXPECT_EQ(listed[1].name, "folder");

  ASSERT_THAT(restore_one(config_, listed[0]), IsOk());
  EXPECT_EQ(testing_support::read_file(path("docs/a b%.txt")), "alpha");
  EXPECT_FALSE(fs::exists(path("data/Trash/info/a b%.txt.trashinfo")));
  // Deleting a folder takes its content along: `files/` must be empty afterwards, including
  // `folder/inner.txt`.
  ASSERT_THAT(delete_items(config_, {listed[1]}), IsOk());
  EXPECT_TRUE(items().empty());
  EXPECT_TRUE(fs::is_empty(path("data/Trash/files")));
}

// Three items share the name `a.txt` but come from different folders, so the trash has to tell
// them apart by stored names of its own.
TEST_F(HomeTrash, RepeatedNamesGetNumberedStoredNames) {
  for (const char* folder : {"one", "two", "three"}) temp_.write(std::string(folder) + "/a.txt", folder);
  temp_.write("four/.profile", "");
  for (const char* item : {"one/a.txt", "two/a.txt", "three/a.txt", "four/.profile"}) {
    ASSERT_THAT(move_to_trash(config_, path(item)), IsOk()) << item;
  }
  std::vector<std::string> stored;
  for (const TrashedItem& item : items()) stored.push_back(item.stored_name);
  // The first item keeps its name and later ones get a number before the extension, `a_1.txt` and
  // not `a.txt_1`. Listing order is left open.
  EXPECT_THAT(stored, ::testing::UnorderedElementsAre("a.txt", "a_1.txt", "a_2.txt", ".profile"));
}

// The name has 254 bytes and fits the usual limit of 255, but its record's name with `.trashinfo`
// added would have 264.
TEST_F(HomeTrash, ALongNameIsShortenedOnlyUnderTheTrash) {
  const std::string name = std::string(250, 'n') + ".txt";
  temp_.write("docs/" + name, "long");
  temp_.write("other/" + name, "long too");
  ASSERT_THAT(move_to_trash(config_, path("docs/" + name)), IsOk());
  ASSERT_THAT(move_to_trash(config_, path("other/" + name)), IsOk());
  std::vector<std::string> stored;
  for (const TrashedItem& item : items()) {
    // The full name comes from the record's path, so shortening the stored name loses nothing for
    // a restore.
    EXPECT_EQ(item.name, name);
    stored.push_back(item.stored_name);
  }
  // Both record names use the limit exactly: 241 + 4 for `.txt` + 10 for `.trashinfo` is 255, and
  // with `_1` the stem gives up two more bytes, 239 + 2 + 4 + 10. The extension is kept whole.
  EXPECT_THAT(stored, ::testing::UnorderedElementsAre(std::string(241, 'n') + ".txt", std::string(239, 'n') + "_1.txt"));
}

// Both moving and deleting must act on the link itself. Following it would take away the target
// folder or empty it.
TEST_F(HomeTrash, LinksStayLinksAndTheirTargetsKeepTheirContent) {
  temp_.write("target/keep.txt", "kept");
  fs::create_directory_symlink(path("target"), path("docs/link"));
  ASSERT_THAT(move_to_trash(config_, path("docs/link")), IsOk());
  EXPECT_TRUE(fs::is_symlink(path("data/Trash/files/link")));
  std::vector<TrashedItem> listed = items();
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_THAT(delete_items(config_, listed), IsOk());
  // `symlink_status` looks at the link and not at what it points to, so even a leftover link with
  // a lost target would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("data/Trash/files/link"))));
  EXPECT_EQ(testing_support::read_file(path("target/keep.txt")), "kept");
}

TEST_F(HomeTrash, RecordsThePathWithItsFolderResolved) {
  temp_.write("real/a.txt", "a");
  fs::create_directory_symlink(path("real"), path("via"));
  // Only the folder part is resolved: `via` is replaced by `real`, and a restore then does not
  // depend on the link still being there.
  ASSERT_THAT(trash_record_path(path("via/a.txt")), testing_support::HasValue(path("real/a.txt")));
  ASSERT_THAT(move_to_trash(config_, path("via/a.txt")), IsOk());
  std::vector<TrashedItem> listed = items();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].origin_folder, path("real"));
}

TEST_F(HomeTrash, RefusesWhatCannotBeTrashedAndMovesNothing) {
  EXPECT_THAT(move_to_trash(config_, path("docs/missing")), FailsWith(base::ErrorKind::not_found));
  EXPECT_THAT(move_to_trash(config_, "/"), FailsWith(base::ErrorKind::invalid_input, "/ cannot be moved to the trash"));
  // This file has no record, so it is in `files/` without being an item. That is why the listing
  // at the end is empty although the file still exists.
  temp_.write("data/Trash/files/x", "");
  // `data` contains the trash, so moving it would put the trash inside itself. The next call tries
  // an item that already lies in the trash.
  EXPECT_THAT(move_to_trash(config_, path("data")), FailsWith(base::ErrorKind::invalid_input));
  EXPECT_THAT(move_to_trash(config_, path("data/Trash/files/x")), FailsWith(base::ErrorKind::invalid_input));
  EXPECT_TRUE(fs::exists(path("data/Trash/files/x")));
  EXPECT_TRUE(items().empty());
}

// The one call a restore policy builds on: one item under one given name, never over another item; a taken
// name leaves the item in the trash with its record.
TEST_F(HomeTrash, ARestoreUnderAGivenNameNeverReplaces) {
  temp_.write("docs/a.txt", "old");
  ASSERT_THAT(move_to_trash(config_, path("docs/a.txt")), IsOk());
  temp_.write("docs/a.txt", "new");
  temp_.write("docs/taken.txt", "taken");
  // The folder is held open for `restore_at`, which takes a descriptor and a plain name instead of
  // a path.
  const UniqueFd docs = *open_folder(path("docs"));
  // Copied before any attempt, so that the listing after the refusals can be compared with it
  // field by field.
  const TrashedItem item = items().at(0);
  {
    // One batch survives several refusals. The block ends it before the checks below, which shows
    // that closing a batch removes no record of an item that was not put back.
    TrashRestore restore(config_, {});
    EXPECT_THAT(restore.restore(item), FailsWith(base::ErrorKind::already_exists,
                                                 path("docs/a.txt") + ": an item of that name is already there; "
                                                                      "nothing was overwritten"));
    EXPECT_THAT(restore.restore_at(item, docs.get(), "taken.txt"), FailsWith(base::ErrorKind::already_exists));
    // A name with a slash could lead out of the held folder, so it is refused as input, before the
    // question whether something is there arises.
    EXPECT_THAT(restore.restore_at(item, docs.get(), "../a.txt"), FailsWith(base::ErrorKind::invalid_input));
  }
  // The refused restores changed nothing: the same item, with an equal description, is still the
  // only one.
  EXPECT_EQ(items(), std::vector<TrashedItem>{item});
  EXPECT_EQ(testing_support::read_file(path("docs/taken.txt")), "taken");
  {
    TrashRestore restore(config_, {});
    ASSERT_THAT(restore.restore_at(item, docs.get(), "other.txt"), IsOk());
  }
  EXPECT_EQ(testing_support::read_file(path("docs/other.txt")), "old");
  EXPECT_EQ(testing_support::read_file(path("docs/a.txt")), "new");
  EXPECT_TRUE(items().empty());
  // Read after the batch's block has ended, because the record of a restored item is removed with
  // its batch and not by the restore call.
  EXPECT_TRUE(fs::is_empty(path("data/Trash/info")));
}

/// The names in a folder.
std::vector<std::string> names_in(const std::string& folder) {
  // Names beginning with a dot are included, so hidden records and notes count too. The order is
  // whatever the folder gives; callers compare without order.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

using testing_support::ended_process;

// A stored name is free only if neither its item nor its record exists. Looking at `files/` alone
// would pick `a.txt` here and clash with the other tool's record.
TEST_F(HomeTrash, ARecordWithoutItsItemKeepsItsNameTaken) {
  // Another tool reserves a name with its record before it moves the item there.
  temp_.write("data/Trash/info/a.txt.trashinfo", "[Trash Info]\nPath=/elsewhere/a.txt\n");
  fs::create_directories(path("data/Trash/files"));
  temp_.write("docs/a.txt", "mine");
  ASSERT_THAT(move_to_trash(config_, path("docs/a.txt")), IsOk());
  EXPECT_EQ(testing_support::read_file(path("data/Trash/files/a_1.txt")), "mine");
  EXPECT_FALSE(fs::exists(path("data/Trash/files/a.txt")));
  EXPECT_THAT(names_in(path("data/Trash/info")), ::testing::UnorderedElementsAre("a.txt.trashinfo", "a_1.txt.trashinfo"));
}

// A running move keeps a hidden record in `info/`. These checks compare the complete content of
// the folder, so one left over by success or failure would show.
TEST_F(HomeTrash, MovesLeaveNoHiddenRecord) {
  temp_.write("docs/a.txt", "a");
  temp_.write("docs/b/c.txt", "c");
  ASSERT_THAT(move_to_trash(config_, path("docs/a.txt")), IsOk());
  ASSERT_THAT(move_to_trash(config_, path("docs/b")), IsOk());
  // A failed move (the item is not the one expected) leaves nothing behind either.
  temp_.write("docs/d.txt", "d");
  // The callback sees the status of the item found and can veto the move; here it always does, and
  // the file stays where it was.
  EXPECT_THAT(move_to_trash(config_, path("docs/d.txt"), [](const FileStatus&) { return false; }),
              ::testing::Not(IsOk()));
  EXPECT_EQ(testing_support::read_file(path("docs/d.txt")), "d");
  EXPECT_THAT(names_in(path("data/Trash/info")), ::testing::UnorderedElementsAre("a.txt.trashinfo", "b.trashinfo"));
  std::vector<TrashedItem> listed = items();
  ASSERT_EQ(listed.size(), 2u);
  // Which of the two items comes first does not matter: one is restored, the other deleted, and
  // both ways must leave the two folders empty.
  ASSERT_THAT(restore_one(config_, listed[0]), IsOk());
  ASSERT_THAT(delete_items(config_, {listed[1]}), IsOk());
  EXPECT_THAT(names_in(path("data/Trash/info")), ::testing::IsEmpty());
  EXPECT_THAT(names_in(path("data/Trash/files")), ::testing::IsEmpty());
}

// Recovery publishes a hidden record only if its writer has ended, the inode in its name is that
// of the item in `files/`, and the item has no record yet. In the other cases with an ended writer
// it drops the hidden record, and while the writer runs it leaves it alone.
TEST_F(HomeTrash, TheStartSettlesWhatAKilledMoveLeft) {
  const std::string record = "[Trash Info]\nPath=" + encode_trash_path(path("docs/a.txt")) +
                             "\nDeletionDate=2024-05-01T14:03:09\n";
  // The first four flags build the state on disk, the last two say what recovery must make of it.
  struct Case {
    std::string what;
    bool item_in_files;       // the item is in files/ as "a.txt"
    bool has_record;          // and "a.txt.trashinfo" is there already
    bool writer_runs;         // the hidden record's writer is this process
    bool names_item;          // the hidden record names the inode of files/a.txt
    bool published;           // expected: "a.txt.trashinfo" holds the hidden record's text
    bool hidden_kept;         // expected: the hidden record is still there
  };
  const Case cases[] = {
      {"killed after the item moved, before its record was published", true, false, false, true, true, false},
      {"killed before the item moved (or after it left files/)", false, false, false, false, false, false},
      {"a hidden record naming another item", true, false, false, false, false, false},
      {"an item that has its record already", true, true, false, true, false, false},
      {"a move still running", true, false, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty trash, since the fixture is built only once for the whole
    // loop.
    fs::remove_all(path("data"));
    fs::create_directories(path("data/Trash/files"));
    fs::create_directories(path("data/Trash/info"));
    // Used in the hidden record's name unless the case asks for the real inode, so that the record
    // then matches no item made here.
    std::uint64_t inode = 77;
    if (c.item_in_files) {
      temp_.write("data/Trash/files/a.txt", "item");
      if (c.names_item) inode = stat_at(kCurrentFolder, path("data/Trash/files/a.txt"), LinkMode::no_follow)->inode;
    }
    // Its path differs from the one in `record`, so an overwritten record can be told from a kept
    // one.
    const std::string other = "[Trash Info]\nPath=/other/a.txt\n";
    if (c.has_record) temp_.write("data/Trash/info/a.txt.trashinfo", other);
    const std::uint32_t writer = c.writer_runs ? static_cast<std::uint32_t>(::getpid()) : ended_process();
    // The name carries the writer's process id, two further numbers and, after the dot, the inode:
    // writer 4242 and inode 77 give `.plovik-trash-4242-1-1.77`.
    const std::string hidden = ".plovik-trash-" + std::to_string(writer) + "-1-1." + std::to_string(inode);
    temp_.write("data/Trash/info/" + hidden, record);

    // The hidden record is no item of the trash, whatever the state.
    for (const TrashedItem& item : items()) {
      // With neither item nor record the list is empty and the loop checks nothing; a hidden
      // record listed as an item would show another stored name.
      EXPECT_EQ(item.stored_name, "a.txt");
    }

    recover_trashes(config_, {});
    EXPECT_EQ(fs::exists(path("data/Trash/info/" + hidden)), c.hidden_kept);
    if (c.published) {
      EXPECT_EQ(testing_support::read_file(path("data/Trash/info/a.txt.trashinfo")), record);
    } else if (c.has_record) {
      EXPECT_EQ(testing_support::read_file(path("data/Trash/info/a.txt.trashinfo")), other);
    } else {
      EXPECT_FALSE(fs::exists(path("data/Trash/info/a.txt.trashinfo")));
    }
    if (c.item_in_files) {
      // Recovery settles records only. The item itself stays in `files/` with its content, even
      // when no record could be given to it.
      EXPECT_EQ(testing_support::read_file(path("data/Trash/files/a.txt")), "item");
    }
  }
}

/// Trashes "a", "b" and "c" of docs/ and puts another "b" at home, so that b's restore finds its name taken.
// An item trashed and restored by its held folder: the folder traded for a link to another folder holding
// the same name between the hold and each call, the item of the held folder goes and comes back, the other
// folder's is never touched, and the record names where the held folder really is.
TEST_F(HomeTrash, AHeldFolderIsTrashedFromAndRestoredIntoWhateverItsPathNowLeadsTo) {
  temp_.write("docs/a.txt", "mine");
  temp_.write("outside/a.txt", "OUTSIDE");
  // The descriptor stays with the folder through every rename below, whereas the path `docs` soon
  // leads somewhere else.
  const int held = ::open(path("docs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // From here on `docs` is a link to `outside`, and the held folder is called `moved`.
  fs::rename(path("docs"), path("moved"));
  fs::create_directory_symlink(path("outside"), path("docs"));
  const auto other = *stat_at(kCurrentFolder, path("outside/a.txt"), LinkMode::no_follow);
  // The path passed in now leads to the other folder's file. The callback would refuse that file
  // by its inode, so success means the item was taken from the held folder.
  EXPECT_THAT(move_to_trash_at(config_, held, "a.txt", path("docs/a.txt"),
                               [&](const FileStatus& found) { return found.inode != other.inode; }),
              IsOk());
  EXPECT_EQ(testing_support::read_file(path("outside/a.txt")), "OUTSIDE");
  EXPECT_FALSE(fs::exists(path("moved/a.txt")));
  std::vector<TrashedItem> listed = items();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].origin_folder, path("moved"));

  // Back into the held folder, never into the folder the record's path or the link now names.
  temp_.write("moved-again/placeholder", "");
  // A second rename makes the recorded origin `moved` stale as well, so only the descriptor still
  // leads to the right folder.
  fs::rename(path("moved"), path("moved-again/here"));
  {
    TrashRestore restore(config_, {});
    // Without a name the item gets its own name back, `a.txt`.
    EXPECT_THAT(restore.restore_at(listed[0], held), IsOk());
  }
  EXPECT_EQ(testing_support::read_file(path("moved-again/here/a.txt")), "mine");
  EXPECT_EQ(testing_support::read_file(path("outside/a.txt")), "OUTSIDE");
  EXPECT_TRUE(items().empty());

  // What the held folder refuses: a name that would leave it, an item that is not the one expected, and
  // a restore onto a taken name.
  EXPECT_THAT(move_to_trash_at(config_, held, "../a.txt", "x"), FailsWith(base::ErrorKind::invalid_input));
  EXPECT_THAT(move_to_trash_at(config_, held, "a.txt", "x", [](const FileStatus&) { return false; }),
              FailsWith(base::ErrorKind::other));
  EXPECT_EQ(testing_support::read_file(path("moved-again/here/a.txt")), "mine");
  // The path `x` leads to nothing, yet the move succeeds: the descriptor and the name choose the
  // item.
  ASSERT_THAT(move_to_trash_at(config_, held, "a.txt", "x"), IsOk());
  temp_.write("moved-again/here/a.txt", "taken");
  {
    TrashRestore restore(config_, {});
    EXPECT_THAT(restore.restore_at(items().at(0), held), FailsWith(base::ErrorKind::already_exists));
  }
  EXPECT_EQ(items().size(), 1u);
  ::close(held);
}

// The three items let a test have one restored, one refused and one never touched in the same
// batch.
class RestoreBatch : public HomeTrash {
 protected:
  RestoreBatch() {
    for (const char* name : {"a", "b", "c"}) {
      temp_.write(std::string("docs/") + name, name);
      // A fatal assertion returns from its function, which a constructor does not allow, so
      // failures here are only recorded.
      EXPECT_THAT(move_to_trash(config_, path(std::string("docs/") + name)), IsOk());
    }
    // Must come after the moves: it takes the place the trashed `b` came from, which makes that
    // item's restore fail.
    temp_.write("docs/b", "another b");
  }

  // Finds an item by its original name, which is unique among the three. An unknown name is
  // reported as a failure and yields an empty item instead of stopping the caller.
  TrashedItem listed(const std::string& name) const {
    for (const TrashedItem& item : items()) {
      if (item.name == name) return item;
    }
    ADD_FAILURE() << name << " is not in the trash";
    return {};
  }

  std::vector<std::string> listed_names() const {
    std::vector<std::string> names;
    for (const TrashedItem& item : items()) names.push_back(item.name);
    return names;
  }

  /// Restores "a" (put back) and "b" (refused: its name is taken) through one `TrashRestore`.
  void restore_a_and_b(TrashRestore& restore) const {
    // The batch belongs to the caller and is still open on return, so the record of `a` is not
    // removed yet. Tests use this moment to look at the state in between.
    EXPECT_THAT(restore.restore(listed("a")), IsOk());
    EXPECT_THAT(restore.restore(listed("b")), FailsWith(base::ErrorKind::already_exists));
  }
};

TEST_F(RestoreBatch, RemovesTheRecordsOfTheItemsPutBackAndKeepsTheRest) {
  TrashRestore restore(config_, {});
  restore_a_and_b(restore);
  EXPECT_EQ(testing_support::read_file(path("docs/a")), "a");
  EXPECT_EQ(testing_support::read_file(path("docs/b")), "another b");
  // Until the batch removes it, a's record names nothing and is no item of the trash.
  EXPECT_TRUE(fs::exists(path("data/Trash/info/a.trashinfo")));
  // A listing needs both halves of an item. The record of `a` is still there, but nothing in
  // `files/` belongs to it.
  EXPECT_THAT(listed_names(), ::testing::UnorderedElementsAre("b", "c"));
  // Asking for an id that is gone is a success without a value, not an error.
  auto found = find_trashed_item(config_, {}, path("data/Trash/files/a"));
  ASSERT_THAT(found, IsOk());
  EXPECT_FALSE(found->has_value());

  // The batch hands over its used records, and `remove` then deletes them, so a caller can do the
  // removal apart from the restores.
  SpentTrashRecords spent = restore.take_spent();
  spent.remove();
  // The complete list also shows that the batch's own note is gone from `info/`.
  EXPECT_THAT(names_in(path("data/Trash/info")), ::testing::UnorderedElementsAre("b.trashinfo", "c.trashinfo"));
  EXPECT_THAT(names_in(path("data/Trash/files")), ::testing::UnorderedElementsAre("b", "c"));
  EXPECT_EQ(testing_support::read_file(path("data/Trash/files/b")), "b");
}

// Recovery has to finish the removal a killed batch still owed, but it must not go by the record's
// name alone, because another tool may have used that name again.
TEST_F(RestoreBatch, TheStartRemovesTheRecordsAKilledBatchLeftAndNoOther) {
  struct Case {
    std::string what;
    bool rewritten;  // another tool wrote a new a.trashinfo after the kill, its item not moved in yet
  };
  const Case cases[] = {{"the records left name nothing", false},
                        {"a record of that name written since is another item's", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case uses what the constructor prepared and consumes it, so the second builds the
    // same state anew.
    if (c.rewritten) {
      fs::remove_all(path("data"));
      fs::remove_all(path("docs"));
      fs::create_directories(path("docs"));
      for (const char* name : {"a", "b", "c"}) {
        temp_.write(std::string("docs/") + name, name);
        ASSERT_THAT(move_to_trash(config_, path(std::string("docs/") + name)), IsOk());
      }
      temp_.write("docs/b", "another b");
    }
    // The batch ends as a kill would end it: its process exits before anything removes the records.
    const pid_t child = ::fork();
    // The batch lives only in the child. `_exit` runs no destructors, so the record of `a` and the
    // batch's note stay on disk as after a kill.
    if (child == 0) {
      TrashRestore restore(config_, {});
      restore_a_and_b(restore);
      ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    // The child must have ended and been collected before recovery runs, since the records of a
    // running batch are left alone.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Failed expectations in the child do not reach this process; they arrive only as exit status
    // 1.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(testing_support::read_file(path("docs/a")), "a");
    EXPECT_THAT(listed_names(), ::testing::UnorderedElementsAre("b", "c"));
    // Another path than the old record had, so the content tells which of the two survived.
    const std::string newer = "[Trash Info]\nPath=" + encode_trash_path(path("elsewhere/a")) + "\n";
    if (c.rewritten) {
      // The new record is made until it differs from the old in its change time too: the freed inode is
      // often the one the new record gets.
      const std::string record = path("data/Trash/info/a.trashinfo");
      // The old status is read before the record is removed, as it is what each new one is
      // compared with.
      const auto old = stat_at(kCurrentFolder, record, LinkMode::no_follow);
      ASSERT_TRUE(old.has_value());
      // Without a difference in inode or change time nothing in the file's status would set the
      // new record apart. The loop repeats because two quick writes can get the same time stamp.
      ASSERT_TRUE(testing_support::eventually([&] {
        fs::remove(record);
        temp_.write("data/Trash/info/a.trashinfo", newer);
        auto made = stat_at(kCurrentFolder, record, LinkMode::no_follow);
        return made && (made->changed.seconds != old->changed.seconds ||
                        made->changed.nanoseconds != old->changed.nanoseconds);
      }));
    }

    recover_trashes(config_, {});
    std::vector<std::string> expected = {"b.trashinfo", "c.trashinfo"};
    // The new record stays although no item belongs to it yet: its tool reserved the name and will
    // move the item in later.
    if (c.rewritten) expected.push_back("a.trashinfo");
    EXPECT_THAT(names_in(path("data/Trash/info")), ::testing::UnorderedElementsAreArray(expected));
    if (c.rewritten) {
      EXPECT_EQ(testing_support::read_file(path("data/Trash/info/a.trashinfo")), newer);
    }
    EXPECT_THAT(listed_names(), ::testing::UnorderedElementsAre("b", "c"));
    EXPECT_EQ(testing_support::read_file(path("data/Trash/files/b")), "b");
  }
}

// The batch is still open and its process is this one, so recovery must not take over its work.
// Otherwise it would remove records that the batch is about to remove itself.
TEST_F(RestoreBatch, TheStartLeavesTheRecordsOfABatchStillRunning) {
  TrashRestore restore(config_, {});
  restore_a_and_b(restore);
  recover_trashes(config_, {});
  EXPECT_TRUE(fs::exists(path("data/Trash/info/a.trashinfo")));
  // These are the records of `a`, `b` and `c`, the first already without an item, and the one note
  // that names the batch's work.
  EXPECT_EQ(names_in(path("data/Trash/info")).size(), 4u) << "three records and the batch's note";
}

/// A folder standing for a volume's top folder: listing needs no mount.
class VolumeTrash : public HomeTrash {
 protected:
  // The volume lies in the same temporary folder as the home trash, which stays empty in these
  // tests, so whatever is listed comes from the volume.
  VolumeTrash() {
    top_ = path("volume");
    fs::create_directories(top_);
  }

  /// Writes a per-volume trash item with its record at `trash` (relative to the top folder).
  void plant(const std::string& trash, const std::string& stored, const std::string& record_path) {
    // `stored` names both halves of the item, while `record_path` goes into the record unchecked.
    // That lets a test plant paths that lead out of the volume.
    temp_.write("volume/" + trash + "/files/" + stored, "planted");
    temp_.write("volume/" + trash + "/info/" + stored + ".trashinfo",
                "[Trash Info]\nPath=" + encode_trash_path(record_path) + "\nDeletionDate=2024-05-01T14:03:09\n");
    ::chmod((top_ + "/" + trash).c_str(), 0700);
  }

  std::vector<TrashedItem> volume_items() const {
    auto listed = list_trash(config_, {top_});
    EXPECT_THAT(listed, IsOk());
    return listed ? *listed : std::vector<TrashedItem>();
  }

  std::string top_;
  // The user id is part of the trash folder's name in both layouts, `.Trash-<uid>` and
  // `.Trash/<uid>`.
  std::string uid_ = std::to_string(::getuid());
};

TEST_F(VolumeTrash, ReadsOnlyRealFoldersOfTheUser) {
  // A .Trash-$uid that is a link to a well-formed trash elsewhere is never read.
  temp_.write("elsewhere/files/x", "x");
  // The record and its item are complete, so only the link can be the reason for leaving them out.
  temp_.write("elsewhere/info/x.trashinfo", "[Trash Info]\nPath=x\n");
  fs::create_directory_symlink(path("elsewhere"), top_ + "/.Trash-" + uid_);
  // A .Trash without the sticky bit is not a shared trash.
  plant(".Trash/" + uid_, "loose", "loose");
  ::chmod((top_ + "/.Trash").c_str(), 0777);
  // Nothing is an error here: folders that do not qualify are passed over and the listing
  // succeeds.
  EXPECT_TRUE(volume_items().empty());

  ::chmod((top_ + "/.Trash").c_str(), 01777);
  // Only the sticky bit has changed since the empty listing. The link is still there and is still
  // not followed.
  std::vector<TrashedItem> listed = volume_items();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "loose");
  // The record's path `loose` is relative and counts from the volume's top folder, so that folder
  // is the origin.
  EXPECT_EQ(listed[0].origin_folder, top_);
  EXPECT_EQ(listed[0].topdir, top_);
  EXPECT_TRUE(listed[0].restorable);
}

// One good item stands among broken ones, and each broken one must be left out without failing the
// listing or hiding the good one.
TEST_F(VolumeTrash, LeavesOutMalformedRecordsAndRecordsWithoutAnItem) {
  const std::string trash = ".Trash-" + uid_;
  plant(trash, "good", "d/good");
  temp_.write("volume/" + trash + "/info/orphan.trashinfo", "[Trash Info]\nPath=orphan\n");
  temp_.write("volume/" + trash + "/files/bad", "");
  temp_.write("volume/" + trash + "/info/bad.trashinfo", "Path=bad\n");
  temp_.write("volume/" + trash + "/files/huge", "");
  temp_.write("volume/" + trash + "/info/huge.trashinfo",
              "[Trash Info]\nPath=huge\n#" + std::string(kMaxTrashInfoBytes, 'x') + "\n");
  // Records whose stored names would be files/ itself and the trash folder.
  temp_.write("volume/" + trash + "/info/..trashinfo", "[Trash Info]\nPath=dot\n");
  // Taking `.trashinfo` off the file name leaves `..` here and `.` in the line above. Both exist
  // as folders, so a mere check that the item exists would accept them.
  temp_.write("volume/" + trash + "/info/...trashinfo", "[Trash Info]\nPath=dotdot\n");
  temp_.write("volume/" + trash + "/files/linked", "");
  // The link leads to a valid record and an item named `linked` exists, so a reader that followed
  // links would list a second item.
  fs::create_symlink(top_ + "/" + trash + "/info/good.trashinfo", top_ + "/" + trash + "/info/linked.trashinfo");
  std::vector<TrashedItem> listed = volume_items();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "good");
  // The folder `d` was never created: listing works from the record's text and does not need the
  // origin to exist.
  EXPECT_EQ(listed[0].origin_folder, top_ + "/d");
}

// A volume can bring along records written elsewhere, so their paths are not obeyed blindly. They
// are still listed, which lets the user see and delete such items.
TEST_F(VolumeTrash, PlantedPathsAreListedButNeverRestored) {
  const std::string trash = ".Trash-" + uid_;
  fs::create_directories(path("outside"));
  fs::create_directories(top_ + "/d");
  plant(trash, "up", "../outside/up");
  plant(trash, "abs", path("outside/abs"));
  plant(trash, "dot", "d/./dot");
  // A link inside the volume that leads out of it.
  fs::create_directory_symlink(path("outside"), top_ + "/exit");
  // The text of this path looks harmless; only the link `exit` on disk leads out of the volume.
  plant(trash, "linked", "exit/linked");
  std::vector<TrashedItem> listed = volume_items();
  ASSERT_EQ(listed.size(), 4u);
  for (const TrashedItem& item : listed) {
    if (item.name == "linked") {
      // `restorable` judges the recorded path as text, so it cannot notice the link. The restore
      // itself has to.
      EXPECT_TRUE(item.restorable);
      // The folder behind the link exists, so following it would have succeeded. The error shows
      // that the link was not followed.
      EXPECT_THAT(restore_one(config_, item), FailsWith(base::ErrorKind::not_found)) << item.name;
    } else {
      EXPECT_FALSE(item.restorable) << item.name;
      EXPECT_THAT(restore_one(config_, item),
                  FailsWith(base::ErrorKind::invalid_input,
                            item.origin_folder + "/" + item.name + ": its trash record names a place outside its volume"));
    }
  }
  // Neither the refusals nor the link left anything outside the volume, and the next check finds
  // all four items still in the trash.
  EXPECT_TRUE(fs::is_empty(path("outside")));
  EXPECT_EQ(volume_items().size(), 4u);
}

// Runs only inside the child that the test below starts as another user.
TEST(TrashAsAnotherUser, Child) {
  const char* root = std::getenv("PLOVIK_TEST_TRASH_ROOT");
  // In an ordinary run the variable is missing and there is no prepared folder to work on.
  if (root == nullptr) GTEST_SKIP() << "run by UnreachableVolumeTrashIsSkipped";
  const std::string top = root;
  TrashConfig config;
  config.uid = ::getuid();
  config.home_trash = top + "/home/Trash";
  ASSERT_THAT(move_to_trash(config, top + "/home/docs/a.txt"), IsOk());
  // The volume lies below a folder this user may not search. The listing must still succeed and
  // show the home trash's item.
  auto listed = list_trash(config, {top + "/locked/volume"});
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "a.txt");
  // Restoring is checked too, since one unreachable volume must not take the home trash out of
  // use.
  ASSERT_THAT(restore_one(config, (*listed)[0]), IsOk());
  EXPECT_TRUE(fs::exists(top + "/home/docs/a.txt"));
}

// File permissions do not hold root back, so the check needs a process with another user id. This
// test prepares the folders as root and starts its own program again for the child.
TEST(TrashAsAnotherUser, UnreachableVolumeTrashIsSkipped) {
  // Keeps a run that already has the variable set from starting another child.
  if (std::getenv("PLOVIK_TEST_TRASH_ROOT") != nullptr) GTEST_SKIP();
  if (::getuid() != 0) GTEST_FAIL() << "needs root to run as another user";
  TempDir temp;
  temp.write("home/docs/a.txt", "a");
  fs::create_directories(temp.path() / "locked/volume");
  ::chmod(temp.str().c_str(), 0755);
  ::chmod((temp.str() + "/locked").c_str(), 0700);  // root's: the other user cannot search it
  // The other user must own these to move the file and to create the trash below `home`. `locked`
  // stays root's.
  for (const char* mine : {"home", "home/docs", "home/docs/a.txt"}) {
    ASSERT_EQ(::chown((temp.str() + "/" + mine).c_str(), 65534, 65534), 0) << mine;
  }
  // Resolved here, because inside the command `/proc/self/exe` would name the program that reads
  // it.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The variable tells the child where to work, and the filter runs that one test. Clearing the
  // groups matters because the child would otherwise keep root's supplementary groups along with
  // the new user id.
  const std::string command = "PLOVIK_TEST_TRASH_ROOT='" + temp.str() +
                              "' /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups '" + self +
                              "' --gtest_filter=TrashAsAnotherUser.Child > /dev/null 2>&1";
  // The child's output is discarded, so its exit status is the only result: a failed assertion
  // there makes it differ from 0.
  EXPECT_EQ(std::system(command.c_str()), 0) << "run " << command << " to see the child's failure";
}

}  // namespace
}  // namespace os
