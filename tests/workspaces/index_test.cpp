/*
 * Checks how a folder of workspace files and its index.json become one ordered list, and how that
 * index is written back. Each test fills its own temporary folder, calls read_index and looks at
 * three results: the returned status, the optional index inside it, and the list of errors for
 * single files. A bad file costs only its own entry, while a folder that cannot be listed fails
 * the whole read. The writable flag from the read must be passed on to write_index, since it
 * protects an index file that could not be understood.
 */
#include "workspaces/index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/matchers.h"
#include "support/temp_dir.h"

namespace workspaces {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::IsOk;
using testing_support::read_file;
using testing_support::TempDir;

// The created time decides the place of workspaces the index does not list. The caller picks the
// file name separately, so a test can make it disagree with the id.
std::string workspace_file(const std::string& id, std::uint64_t created) {
  nlohmann::json file = {{"schemaVersion", 1},  {"id", id},
                         {"name", "W " + id},   {"icon", "home"},
                         {"color", "blue"},     {"theme", {{"palette", "plovik"}, {"style", "auto"}}},
                         {"startup", "resume"}, {"created", created}};
  return file.dump();
}

// Keeps the order of the loaded list, which is what the tests compare.
std::vector<std::string> ids_of(const LoadedIndex& loaded) {
  std::vector<std::string> ids;
  for (const Definition& workspace : loaded.workspaces) ids.push_back(workspace.id);
  return ids;
}

// A missing folder and one without workspace files both succeed with an empty optional. The outer
// result tells failure from success, the inner one whether anything was found.
TEST(ReadIndexTest, NothingGivesNone) {
  TempDir dir;
  std::vector<std::string> errors;
  auto missing = read_index(dir.str() + "/workspaces", errors);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // Creates the folder with nothing in it but a state subfolder, which must not count as a
  // workspace.
  dir.write("workspaces/state/x.lock", "");
  auto empty = read_index(dir.str() + "/workspaces", errors);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
  EXPECT_THAT(errors, IsEmpty());
}

// From gone, bb, aa, bb the id without a file and the second bb are dropped, leaving bb, aa. The
// unlisted dd (created 5) and cc (created 10) then follow by age.
TEST(ReadIndexTest, ReconcilesOrderDefaultsAndActive) {
  TempDir dir;
  dir.write("workspaces/aa.json", workspace_file("aa", 30));
  dir.write("workspaces/bb.json", workspace_file("bb", 20));
  dir.write("workspaces/cc.json", workspace_file("cc", 10));
  dir.write("workspaces/dd.json", workspace_file("dd", 5));
  dir.write("workspaces/index.json",
            R"({"schemaVersion": 1, "order": ["gone", "bb", "aa", "bb"], "active": "gone",
                "defaults": {"m/u": "gone", "n/u": "aa"}, "foo": [1]})");
  std::vector<std::string> errors;
  auto read = read_index(dir.str() + "/workspaces", errors);
  ASSERT_TRUE(read && *read);
  const LoadedIndex& loaded = **read;
  // Listed ids first in their first position, then the unlisted ones oldest first.
  EXPECT_THAT(ids_of(loaded), ElementsAre("bb", "aa", "dd", "cc"));
  EXPECT_THAT(loaded.index.order, ElementsAre("bb", "aa", "dd", "cc"));
  // The active id is kept although it has no file, unlike the entry in defaults that points to the
  // same id.
  EXPECT_EQ(loaded.index.active, std::optional<std::string>("gone"));
  EXPECT_EQ(loaded.index.defaults, (std::map<std::string, std::string>{{"n/u", "aa"}}));
  EXPECT_TRUE(loaded.writable);
  EXPECT_THAT(errors, IsEmpty());

  // Writing stores the reconciled order, and the unknown member foo is kept and placed after the
  // known ones.
  ASSERT_THAT(write_index(dir.str() + "/workspaces", loaded.index, true), IsOk());
  EXPECT_EQ(read_file(dir.path() / "workspaces/index.json"),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"order\": [\n"
            "    \"bb\",\n"
            "    \"aa\",\n"
            "    \"dd\",\n"
            "    \"cc\"\n"
            "  ],\n"
            "  \"active\": \"gone\",\n"
            "  \"defaults\": {\n"
            "    \"n/u\": \"aa\"\n"
            "  },\n"
            "  \"foo\": [\n"
            "    1\n"
            "  ]\n"
            "}\n");
}

// Without an index file the created times alone give the order, so bb (20) comes before aa (30)
// despite the names. The index is writable, as there is no file whose contents could be lost.
TEST(ReadIndexTest, NoIndexFileListsTheFilesOldestFirstAndWritesActiveNull) {
  TempDir dir;
  dir.write("workspaces/aa.json", workspace_file("aa", 30));
  dir.write("workspaces/bb.json", workspace_file("bb", 20));
  std::vector<std::string> errors;
  auto read = read_index(dir.str() + "/workspaces", errors);
  ASSERT_TRUE(read && *read);
  EXPECT_THAT(ids_of(**read), ElementsAre("bb", "aa"));
  EXPECT_TRUE((*read)->writable);
  EXPECT_EQ(index_file_text((*read)->index),
            "{\n  \"schemaVersion\": 1,\n  \"order\": [\n    \"bb\",\n    \"aa\"\n  ],\n  \"active\": null,\n"
            "  \"defaults\": {}\n}\n");
}

// Names that do not fit are passed over silently, but a fitting name with bad contents adds an
// error. Only 0c.json ends up in the list.
TEST(ReadIndexTest, SkipsWhatIsNoWorkspaceFileAndReportsBadOnes) {
  TempDir dir;
  dir.write("workspaces/abc.json", workspace_file("abd", 1));
  dir.write("workspaces/x.JSON", workspace_file("x", 1));
  dir.write("workspaces/x.json.bak", workspace_file("x", 1));
  // Makes y.json a folder, which is skipped in spite of its name.
  dir.write("workspaces/y.json/inner", "");
  dir.write("workspaces/.store.lock", "");
  // Only the exact lower-case name is the index, so this one is read as a workspace and fails for
  // want of its fields.
  dir.write("workspaces/INDEX.json", "{}");
  dir.write("workspaces/bad.json", "{");
  dir.write("workspaces/0c.json", workspace_file("0c", 1));
  std::vector<std::string> errors;
  auto read = read_index(dir.str() + "/workspaces", errors);
  ASSERT_TRUE(read && *read);
  EXPECT_THAT(ids_of(**read), ElementsAre("0c"));
  // Sorting frees the checks below from the order in which files are found. Upper case sorts
  // first, so INDEX.json leads.
  std::sort(errors.begin(), errors.end());
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_THAT(errors[0], testing::StartsWith("workspaces/INDEX.json: missing field `schemaVersion`"));
  EXPECT_EQ(errors[1], "workspaces/abc.json: its id does not match its file name");
  EXPECT_THAT(errors[2], testing::StartsWith("workspaces/bad.json: " + dir.str() + "/workspaces/bad.json: "));
}

// An index that cannot be used still lets the workspaces load, ordered by age, but it marks the
// result as not writable.
TEST(ReadIndexTest, UnusableIndexFilesAreNeverWritten) {
  struct Case {
    const char* text;
    // The row with broken JSON expects only "/", because that error starts with the file's
    // absolute path and not with the short name.
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {R"({"schemaVersion": 2, "order": []})", "workspaces/index.json: unsupported version"},
      {R"({"schemaVersion": 1})", "workspaces/index.json: missing field `order`"},
      {R"([1])", "workspaces/index.json: "},
      {"{", "/"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("workspaces/index.json", c.text);
    dir.write("workspaces/bb.json", workspace_file("bb", 20));
    dir.write("workspaces/aa.json", workspace_file("aa", 10));
    std::vector<std::string> errors;
    auto read = read_index(dir.str() + "/workspaces", errors);
    ASSERT_TRUE(read && *read) << c.text;
    EXPECT_THAT(ids_of(**read), ElementsAre("aa", "bb")) << c.text;
    EXPECT_FALSE((*read)->writable) << c.text;
    ASSERT_EQ(errors.size(), 1u) << c.text;
    EXPECT_THAT(errors[0], testing::StartsWith(c.error_start)) << c.text;
    // With writable false the call reports success and leaves the file alone, which the byte
    // comparison below proves.
    ASSERT_THAT(write_index(dir.str() + "/workspaces", (*read)->index, (*read)->writable), IsOk());
    EXPECT_EQ(read_file(dir.path() / "workspaces/index.json"), c.text);
  }
}

// All files have the same created time, and the test leaves open which of the 101 is left out. It
// requires only that 100 remain and that one error states the limit.
TEST(ReadIndexTest, AtMostOneHundredWorkspaces) {
  TempDir dir;
  for (int i = 0; i < 101; ++i) {
    char id[8];
    // Three hex digits keep the names distinct and valid as ids; for example 100 becomes 064.
    std::snprintf(id, sizeof id, "%03x", i);
    dir.write(std::string("workspaces/") + id + ".json", workspace_file(id, 1));
  }
  std::vector<std::string> errors;
  auto read = read_index(dir.str() + "/workspaces", errors);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->workspaces.size(), 100u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], testing::EndsWith(".json: more than 100 workspaces"));
}

TEST(ReadIndexTest, AFolderThatCannotBeListedFails) {
  TempDir dir;
  // The link's relative target is its own name, so following it loops and the system refuses to
  // open the folder.
  std::filesystem::create_symlink("workspaces", dir.path() / "workspaces");
  std::vector<std::string> errors;
  auto read = read_index(dir.str() + "/workspaces", errors);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "cannot read " + dir.str() + "/workspaces: Too many levels of symbolic links");

  // A file in the folder's place is no folder: nothing to list.
  TempDir other;
  other.write("data", "a file");
  // The path runs through a regular file, so the system reports "not a directory" instead of a
  // missing entry. Both count as no workspaces.
  auto none = read_index(other.str() + "/data/workspaces", errors);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace workspaces
