/*
 * Covers index snapshots from their text to their life in memory. snapshot_text fixes the form,
 * write_snapshot and load_snapshot carry it to disk and back, and Indexes keeps what it has loaded
 * for as long as the file stays the same. snapshot_path turns a folder and a root into the file's
 * path, and loading takes the root again to check it against the content. small_snapshot supplies
 * the value that the round trip and the keeping test compare with.
 */
#include "index/snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace search_index {
namespace {

// Builds a new equal value on each call, so a test can change its copy freely. The parts are the
// steps below the root: "/home/u/Docs/a/b.txt" under "/home/u/Docs" gives "a" and "b.txt".
Snapshot small_snapshot() {
  Snapshot snapshot;
  snapshot.root = "local:///home/u/Docs";
  snapshot.created = 1700000000000;
  vfs::FileMeta folder;
  folder.name = "a";
  folder.path = "/home/u/Docs/a";
  folder.is_dir = true;
  folder.child_count = 1;
  vfs::FileMeta file;
  file.name = "b.txt";
  file.path = "/home/u/Docs/a/b.txt";
  file.size = 12;
  file.modified = -5;
  file.mode = 0100644;
  snapshot.entries = {Entry{folder, {"a"}}, Entry{file, {"a", "b.txt"}}};
  return snapshot;
}

TEST(SnapshotTest, IsWrittenWithSortedKeysAndReadBack) {
  // Keys are in alphabetical order at each level, unlike the plain entry writer, which starts a
  // file with its name. The text also ends with a newline, so the closing line of this literal
  // matters.
  const std::string golden = R"({
  "created": 1700000000000,
  "entries": [
    {
      "file": {
        "child_count": 1,
        "hidden": false,
        "is_dir": true,
        "is_symlink": false,
        "mode": null,
        "modified": null,
        "name": "a",
        "path": "/home/u/Docs/a",
        "size": 0
      },
      "parts": [
        "a"
      ]
    },
    {
      "file": {
        "child_count": null,
        "hidden": false,
        "is_dir": false,
        "is_symlink": false,
        "mode": 33188,
        "modified": -5,
        "name": "b.txt",
        "path": "/home/u/Docs/a/b.txt",
        "size": 12
      },
      "parts": [
        "a",
        "b.txt"
      ]
    }
  ],
  "root": "local:///home/u/Docs"
}
)";
  EXPECT_EQ(snapshot_text(small_snapshot()), golden);

  testing_support::TempDir folder;
  // Nothing in this test makes the "indexes" folder, so the successful write below shows that it
  // need not exist beforehand.
  const std::string path = snapshot_path(folder.str() + "/indexes", "local:///home/u/Docs");
  EXPECT_EQ(std::filesystem::path(path).filename().string().size(), 64u + 5u);
  ASSERT_TRUE(write_snapshot(path, small_snapshot()).has_value());
  auto loaded = load_snapshot(path, "local:///home/u/Docs");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(*loaded, small_snapshot());
  // The file is intact and was just read, but its root is not the one asked for. Without that
  // check a search could answer with another folder's entries.
  EXPECT_EQ(load_snapshot(path, "local:///home/u/Other").error().message, kInvalidSnapshotMessage);
}

TEST(SnapshotTest, LoadingRefusesWhatIsNotAWholeSnapshot) {
  testing_support::TempDir folder;
  EXPECT_EQ(load_snapshot(folder.str() + "/none.json", "local:///x").error().message, kNoSnapshotMessage);

  const auto path = folder.path() / "huge.json";
  { std::ofstream(path) << "{"; }
  // The stream above is closed by the end of its block, so the bracket is on disk before the file
  // is stretched to one byte past the limit. The content is no valid JSON either, so getting the
  // size message shows that the size is judged first.
  std::filesystem::resize_file(path, kMostSnapshotBytes + 1);
  EXPECT_EQ(load_snapshot(path.string(), "local:///x").error().message, kTooLargeMessage);

  struct TextCase {
    std::string text;
    std::string message_start;
  };
  // Each text departs from a readable snapshot in one respect. The last is a complete object
  // followed by a stray character, so reading must go on to the end of the file and not stop at
  // the closing brace.
  const std::vector<TextCase> cases{
      {R"({"root":"local:///x","root":"local:///x","created":1,"entries":[]})", "duplicate field `root`"},
      {R"({"root":"local:///x","entries":[]})", "missing field `created`"},
      {R"({"root":"local:///x","created":1,"entries":[{"parts":[]}]})", "missing field `file`"},
      {R"({"root":"local:///x","created":1,"entries":[{"file":{"name":"a"},"parts":[]}]})", "missing field `path`"},
      {R"({"root":"local:///x","created":1,"entries":[]} x)", ""},
  };
  for (const TextCase& c : cases) {
    folder.write("case.json", c.text);
    auto loaded = load_snapshot((folder.path() / "case.json").string(), "local:///x");
    ASSERT_FALSE(loaded.has_value()) << c.text;
    EXPECT_TRUE(loaded.error().message.starts_with(c.message_start)) << loaded.error().message;
  }
  // Unknown members are skipped whatever they hold, in contrast to the missing and repeated ones
  // above.
  folder.write("extra.json", R"({"root":"local:///x","created":1,"entries":[],"more":{"a":[1]}})");
  EXPECT_TRUE(load_snapshot((folder.path() / "extra.json").string(), "local:///x").has_value());
}

TEST(SnapshotTest, AKeptSnapshotIsGivenOnlyWhileItsFileIsTheOneRead) {
  testing_support::TempDir folder;
  const Indexes indexes(folder.str() + "/indexes");
  const std::string root = "local:///home/u/Docs";
  const std::string path = snapshot_path(indexes.folder(), root);
  // A failed load must not be remembered: the same object finds the snapshot as soon as it is
  // written below.
  EXPECT_EQ(indexes.load(root).error().message, kNoSnapshotMessage);

  ASSERT_TRUE(write_snapshot(path, small_snapshot()).has_value());
  auto first = indexes.load(root);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(**first, small_snapshot());
  auto again = indexes.load(root);
  ASSERT_TRUE(again.has_value());
  // Compares addresses, not values. Reading the file again would give an equal snapshot at another
  // address.
  EXPECT_EQ(again->get(), first->get()) << "an unchanged file is not read again";

  // A rebuild of the same size within the same moment is still another file.
  Snapshot rebuilt = small_snapshot();
  // "c.txt" is as long as "b.txt", so both files have the same number of bytes and the size cannot
  // tell them apart.
  rebuilt.entries[1].file.name = "c.txt";
  ASSERT_TRUE(write_snapshot(path, rebuilt).has_value());
  auto after_rebuild = indexes.load(root);
  ASSERT_TRUE(after_rebuild.has_value());
  EXPECT_EQ(**after_rebuild, rebuilt);

  // A file damaged in place (same inode) is read again and refused.
  { std::ofstream(path, std::ios::app) << "x"; }
  // The kept snapshot is still in memory at this point. The load must report the damage rather
  // than fall back on it.
  auto damaged = indexes.load(root);
  ASSERT_FALSE(damaged.has_value());

  std::filesystem::remove(path);
  EXPECT_EQ(indexes.load(root).error().message, kNoSnapshotMessage);
  // The handle has outlasted a rebuild, a damaged file and a removal. This holds because Indexes
  // hands out shared snapshots and does not alter one it has given away.
  EXPECT_EQ(**first, small_snapshot()) << "a search holding the old snapshot keeps it";
}

}  // namespace
}  // namespace search_index
