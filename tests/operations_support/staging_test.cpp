// The staging helper on a real disk: hidden name of the one scheme, publication that never replaces and
// stays in the folder as it was opened, removal on every end, and the journal noted before anything exists.

#include "operations_support/staging.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "os/files.h"
#include "os/item_changes.h"
#include "os/temporary_names.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace operations_support {
namespace {

namespace fs = std::filesystem;
using testing_support::FailsWith;
using testing_support::HasValue;
using testing_support::IsOk;

// Directory iteration has no defined order, so the names are sorted for comparison. Hidden names
// are included, which means an unpublished staged item counts as an entry.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

/// A journal that records what was noted and what is still noted.
class RecordingJournal final : public StagingJournal {
 public:
  // Counts itself in when made and out when destroyed, so held tells how many notes are still
  // alive. It keeps a reference, so the journal has to outlive its notes.
  struct Held final : Note {
    explicit Held(RecordingJournal& owner) : owner_(owner) { ++owner_.held; }
    ~Held() override { --owner_.held; }
    RecordingJournal& owner_;
  };
  base::Result<std::unique_ptr<Note>> note(const std::string& folder_path) override {
    // Refuses before recording anything, so a refused call leaves both lists and the count as they
    // were.
    if (refuse) return base::fail(base::ErrorKind::permission, "journal cannot be written");
    noted.push_back(folder_path);
    // The folder is noted before the hidden item exists in it.
    items_when_noted.push_back(names_in(folder_path).size());
    // The pointer is converted to the base type explicitly, as the result is declared to hold a
    // pointer to Note.
    return std::unique_ptr<Note>(std::make_unique<Held>(*this));
  }
  std::vector<std::string> noted;
  // Runs parallel to noted: the entry at an index is the number of items that folder held at the
  // moment it was noted.
  std::vector<std::size_t> items_when_noted;
  int held = 0;
  bool refuse = false;
};

// Returns a value, so it cannot use a fatal assertion. On failure it records the error and returns
// an empty descriptor, and the caller continues with that.
os::UniqueFd open_dir(const std::string& path) {
  auto fd = os::open_folder(path);
  EXPECT_TRUE(fd.has_value());
  return fd ? std::move(*fd) : os::UniqueFd();
}

// One way for a staged item to end: a file or a folder, either published or simply dropped when
// its owner goes out of scope.
struct EndCase {
  const char* name;
  StagedKind kind;
  bool publish;
};

class StagingEnds : public testing::TestWithParam<EndCase> {};

TEST_P(StagingEnds, LeavesEitherTheFinalNameOrNothingAndReleasesTheJournal) {
  const EndCase& c = GetParam();
  testing_support::TempDir temp;
  fs::create_directory(temp.path() / "dest");
  const std::string dest = temp.str() + "/dest";
  os::UniqueFd folder = open_dir(dest);
  RecordingJournal journal;
  {
    // The staging lives only inside this block. In the dropped cases nothing calls discard, so the
    // checks after the block show what destruction alone cleans up.
    auto staging = Staging::create(folder.get(), dest, kArchivePrefix, c.kind, &journal);
    ASSERT_THAT(staging, IsOk());
    EXPECT_EQ(journal.noted, std::vector<std::string>{dest});
    // Zero items at the time of the note proves the order: the journal knew of the folder before
    // the hidden item was created.
    EXPECT_EQ(journal.items_when_noted, std::vector<std::size_t>{0});
    EXPECT_EQ(journal.held, 1);
    const std::vector<std::string> names = names_in(dest);
    ASSERT_EQ(names.size(), 1u);
    // The hidden name carries the process id of its maker and can be read back with the matching
    // prefix; the next check recovers the prefix from the name alone.
    EXPECT_EQ(os::temporary_name_owner(names[0], kArchivePrefix), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(staging_prefix_of(names[0]), kArchivePrefix);
    // The descriptor returned by item() is the open file itself for a file, but a directory for a
    // folder, where content has to be created relative to it.
    if (c.kind == StagedKind::file) {
      ASSERT_EQ(::write(staging->item(), "abc", 3), 3);
    } else {
      auto inner = os::create_new_file_at(staging->item(), "inner", 0600);
      ASSERT_TRUE(inner.has_value());
      ASSERT_EQ(::write(inner->get(), "abc", 3), 3);
    }
    if (c.publish) {
      // An empty first argument publishes the staged item as a whole; a non-empty one names an
      // entry inside a staged folder. The answer is the name actually used.
      EXPECT_THAT(staging->publish("", "result", Staging::Naming::exact), HasValue(std::string("result")));
      // The note is released by the publication itself, while the staging object is still alive.
      EXPECT_EQ(journal.held, 0);
    }
  }
  // Covers the dropped cases, where the note may be held until the staging is destroyed, and shows
  // that a published one is not released twice.
  EXPECT_EQ(journal.held, 0);
  if (c.publish) {
    EXPECT_EQ(names_in(dest), std::vector<std::string>{"result"});
    const fs::path content = c.kind == StagedKind::file ? temp.path() / "dest/result" : temp.path() / "dest/result/inner";
    EXPECT_EQ(testing_support::read_file(content), "abc");
  } else {
    EXPECT_TRUE(names_in(dest).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StagingEnds,
                         testing::Values(EndCase{"file_published", StagedKind::file, true},
                                         EndCase{"file_dropped", StagedKind::file, false},
                                         EndCase{"folder_published", StagedKind::folder, true},
                                         EndCase{"folder_dropped", StagedKind::folder, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The staged file always asks for photo.jpg; a row varies which names are taken beforehand and
// whether another name may be chosen.
struct NamingCase {
  const char* name;
  std::vector<std::string> existing;
  Staging::Naming naming;
  std::optional<std::string> published;  ///< none: refused
};

class StagingNames : public testing::TestWithParam<NamingCase> {};

TEST_P(StagingNames, NeverReplacesATakenName) {
  const NamingCase& c = GetParam();
  testing_support::TempDir temp;
  fs::create_directory(temp.path() / "dest");
  // Each file contains its own name, so the loop at the end can tell if one was overwritten or
  // swapped with another.
  for (const std::string& name : c.existing) temp.write("dest/" + name, "existing " + name);
  os::UniqueFd folder = open_dir(temp.str() + "/dest");
  // A null journal is accepted: staging then works without any note.
  auto staging = Staging::create(folder.get(), temp.str() + "/dest", kImagePrefix, StagedKind::file, nullptr);
  ASSERT_THAT(staging, IsOk());
  ASSERT_EQ(::write(staging->item(), "new", 3), 3);
  auto published = staging->publish("", "photo.jpg", c.naming);
  if (c.published) {
    EXPECT_THAT(published, HasValue(*c.published));
    EXPECT_EQ(testing_support::read_file(temp.path() / "dest" / *c.published), "new");
  } else {
    EXPECT_THAT(published, FailsWith(base::ErrorKind::already_exists));
  }
  for (const std::string& name : c.existing) {
    EXPECT_EQ(testing_support::read_file(temp.path() / "dest" / name), "existing " + name);
  }
}

// With first_free the suffix goes before the extension and counts on from the second copy:
// photo.jpg, then photo (copy).jpg, then photo (copy 2).jpg. With exact a taken name is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, StagingNames,
    testing::Values(NamingCase{"free", {}, Staging::Naming::exact, "photo.jpg"},
                    NamingCase{"taken_exact", {"photo.jpg"}, Staging::Naming::exact, std::nullopt},
                    NamingCase{"taken_free", {"photo.jpg"}, Staging::Naming::first_free, "photo (copy).jpg"},
                    NamingCase{"two_taken", {"photo.jpg", "photo (copy).jpg"}, Staging::Naming::first_free,
                               "photo (copy 2).jpg"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Staging, PublishesIntoTheFolderAsOpenedWhenItsPathNowNamesAnother) {
  testing_support::TempDir temp;
  fs::create_directory(temp.path() / "dest");
  fs::create_directory(temp.path() / "outside");
  os::UniqueFd folder = open_dir(temp.str() + "/dest");
  auto staging = Staging::create(folder.get(), temp.str() + "/dest", kExtractPrefix, StagedKind::folder, nullptr);
  ASSERT_THAT(staging, IsOk());
  // The opened folder moves away and a link to another folder takes over its path. The descriptor
  // still refers to the moved folder, while the path now leads to outside.
  fs::rename(temp.path() / "dest", temp.path() / "moved");
  fs::create_directory_symlink(temp.path() / "outside", temp.path() / "dest");
  ASSERT_TRUE(os::create_folder_at(staging->item(), "payload", 0755).has_value());
  // Publishes an entry from inside the staged folder. The two checks below show it went through
  // the descriptor: the result is in moved, and outside stays empty.
  EXPECT_THAT(staging->publish("payload", "result", Staging::Naming::first_free), HasValue(std::string("result")));
  EXPECT_TRUE(fs::is_empty(temp.path() / "outside"));
  EXPECT_TRUE(fs::is_directory(temp.path() / "moved/result"));
}

TEST(Staging, InnerEntriesArePublishedOneByOneAndTheRestDiscarded) {
  testing_support::TempDir temp;
  fs::create_directory(temp.path() / "dest");
  temp.write("dest/b.txt", "old");
  os::UniqueFd folder = open_dir(temp.str() + "/dest");
  auto staging = Staging::create(folder.get(), temp.str() + "/dest", kExtractPrefix, StagedKind::folder, nullptr);
  ASSERT_THAT(staging, IsOk());
  // The three entries cover three ends: a.txt finds its name free, b.txt meets an existing file,
  // and c.txt is never published.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    auto made = os::create_new_file_at(staging->item(), name, 0644);
    ASSERT_TRUE(made.has_value());
  }
  EXPECT_THAT(staging->publish("a.txt", "a.txt", Staging::Naming::first_free), HasValue(std::string("a.txt")));
  EXPECT_THAT(staging->publish("b.txt", "b.txt", Staging::Naming::first_free),
              HasValue(std::string("b (copy).txt")));
  // Publishing inner entries does not count as publishing the staging, so the staged folder is
  // still there to be discarded, with c.txt inside.
  EXPECT_FALSE(staging->is_published());
  // No value means that nothing was left behind.
  EXPECT_EQ(staging->discard(), std::nullopt);
  // The copy sorts before b.txt because a space (0x20) is a smaller byte than a dot (0x2E).
  EXPECT_EQ(names_in(temp.path() / "dest"), (std::vector<std::string>{"a.txt", "b (copy).txt", "b.txt"}));
  EXPECT_EQ(testing_support::read_file(temp.path() / "dest/b.txt"), "old");
}

// Opening an existing file this way empties and refills it, so it keeps its inode; a missing file
// is created as a new one. The replacing cases depend on that difference.
void put(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

/// What the name a staged save is to replace holds when the save publishes: the file that was proven, or
/// something traded in since.
struct ReplacingCase {
  const char* name;
  /// Changes "dest/notes.txt" (proven as the file "old") before the publication.
  std::function<void(const fs::path& dest)> trade;
  bool replaced;
};

class StagingReplacing : public testing::TestWithParam<ReplacingCase> {};

// Only the proven file is replaced, and it goes; anything traded in keeps the name and its content, and
// the staged file stays staged until it is discarded.
TEST_P(StagingReplacing, ReplacesOnlyTheProvenFile) {
  const ReplacingCase& c = GetParam();
  testing_support::TempDir temp;
  temp.write("dest/notes.txt", "old");
  temp.write("outside/secret", "secret");
  // Held open, as a save holds the file it read: its inode number cannot go to a file made meanwhile.
  auto held = os::open_regular_file(temp.str() + "/dest/notes.txt");
  ASSERT_TRUE(held.has_value());
  // The identity is read from the open descriptor and not from the path, so it belongs to the file
  // that is held, whatever the name comes to mean later.
  auto proven = os::stat_fd(held->get());
  ASSERT_TRUE(proven.has_value());
  os::UniqueFd folder = open_dir(temp.str() + "/dest");
  auto staging = Staging::create(folder.get(), temp.str() + "/dest", kSavePrefix, StagedKind::file, nullptr);
  ASSERT_THAT(staging, IsOk());
  ASSERT_EQ(::write(staging->item(), "new", 3), 3);
  // The function receives the temporary root, so the paths in the cases below begin with dest/ or
  // outside/.
  c.trade(temp.path());
  // Taken after the trade and with the staged file already present, so the hidden name is part of
  // this list.
  const auto before = names_in(temp.path() / "dest");
  const fs::path target = temp.path() / "dest/notes.txt";
  // Looks at the entry without following links, so a link to a file does not count as a plain file
  // and its content is not compared below.
  const bool plain_file = fs::is_regular_file(fs::symlink_status(target));
  const std::string content = plain_file ? testing_support::read_file(target) : "";
  // The proven file is identified by device and inode together, since an inode number is unique
  // only within one file system.
  auto published = staging->publish_replacing("notes.txt", {proven->device(), proven->inode});
  EXPECT_EQ(testing_support::read_file(temp.path() / "outside/secret"), "secret");
  if (c.replaced) {
    ASSERT_THAT(published, IsOk());
    EXPECT_FALSE(published->has_value());
    EXPECT_TRUE(staging->is_published());
    EXPECT_EQ(testing_support::read_file(temp.path() / "dest/notes.txt"), "new");
    // A single name remains: the hidden staged name has become notes.txt, and the replaced file
    // was not left under some other name.
    EXPECT_EQ(names_in(temp.path() / "dest"), (std::vector<std::string>{"notes.txt"}));
    return;
  }
  EXPECT_FALSE(published.has_value());
  EXPECT_FALSE(staging->is_published());
  EXPECT_EQ(names_in(temp.path() / "dest"), before);
  if (plain_file) {
    EXPECT_EQ(testing_support::read_file(target), content);
  }
  EXPECT_EQ(staging->discard(), std::nullopt);
  // Just the hidden item goes. With another file in place the count falls from 2 to 1, and with
  // the name missing from 1 to 0.
  EXPECT_EQ(names_in(temp.path() / "dest").size(), before.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StagingReplacing,
    testing::Values(
        ReplacingCase{"proven", [](const fs::path&) {}, true},
        ReplacingCase{"rewritten_in_place", [](const fs::path& dest) {
                        // New content in the same inode is still the proven file, so it is
                        // replaced; identity decides, not content.
                        put(dest / "dest/notes.txt", "rewritten");
                      }, true},
        ReplacingCase{"another_file", [](const fs::path& dest) {
                        // Removing and creating again gives a new inode, as the old one is kept in
                        // use by the open descriptor.
                        fs::remove(dest / "dest/notes.txt");
                        put(dest / "dest/notes.txt", "theirs");
                      }, false},
        ReplacingCase{"link_to_the_proven_file", [](const fs::path& dest) {
                        // The rename keeps the inode, so the link leads to the proven file itself.
                        // It is refused all the same: the name has to hold the file, not a link to
                        // it.
                        fs::rename(dest / "dest/notes.txt", dest / "outside/notes.txt");
                        fs::create_symlink(dest / "outside/notes.txt", dest / "dest/notes.txt");
                      }, false},
        ReplacingCase{"link_outside", [](const fs::path& dest) {
                        fs::remove(dest / "dest/notes.txt");
                        fs::create_symlink(dest / "outside/secret", dest / "dest/notes.txt");
                      }, false},
        ReplacingCase{"folder", [](const fs::path& dest) {
                        fs::remove(dest / "dest/notes.txt");
                        fs::create_directory(dest / "dest/notes.txt");
                      }, false},
        ReplacingCase{"missing", [](const fs::path& dest) { fs::remove(dest / "dest/notes.txt"); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Staging, AJournalThatCannotBeWrittenRefusesBeforeAnythingIsMade) {
  testing_support::TempDir temp;
  fs::create_directory(temp.path() / "dest");
  os::UniqueFd folder = open_dir(temp.str() + "/dest");
  RecordingJournal journal;
  // The refusal must come back from create with the journal's own error kind, and the folder must
  // stay empty.
  journal.refuse = true;
  auto staging = Staging::create(folder.get(), temp.str() + "/dest", kSavePrefix, StagedKind::file, &journal);
  EXPECT_THAT(staging, FailsWith(base::ErrorKind::permission));
  EXPECT_TRUE(names_in(temp.path() / "dest").empty());
}

TEST(Staging, ARemovalThatFailsIsAnsweredAsWhatRemains) {
  testing_support::TempDir temp;
  fs::create_directory(temp.path() / "dest");
  os::UniqueFd folder = open_dir(temp.str() + "/dest");
  auto staging = Staging::create(folder.get(), temp.str() + "/dest", kPdfPrefix, StagedKind::file, nullptr);
  ASSERT_THAT(staging, IsOk());
  const std::string path = staging->path();
  // Another program puts a folder under the staged file's name: removing it as the file fails.
  fs::remove(path);
  // The helper takes a path relative to the temporary root, so the absolute staged path is
  // converted first. Writing a file below it makes the staged name a folder.
  temp.write(fs::path(path).lexically_relative(temp.path()).string() + "/theirs", "theirs");
  const std::optional<StagingLeft> left = staging->discard();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->path, path);
  // Searching from the end with position 0 tests for a prefix, so the reason after the colon is
  // left open. The text says folder although a file was staged: it describes what is there now.
  EXPECT_EQ(left->message().rfind("Temporary folder remains at " + path + ": ", 0), 0u) << left->message();
  // Cleaning up must not delete content that somebody else put under the staged name.
  EXPECT_EQ(testing_support::read_file(path + "/theirs"), "theirs");
}

}  // namespace
}  // namespace operations_support
