/*
 * Exercises check_rename_rows and target_is_taken, both on real files behind a router and on
 * in-memory file systems. Source paths are turned into metadata by stat, then passed on with the
 * proposed names and the location. A checked request yields one row per item, which the helpers
 * reduce to "ok" or that row's error; a refusal of the whole selection comes back as a failed
 * result with no rows. The in-memory cases vary what the location can do: folding letter case,
 * giving version tags, accepting writes.
 */
#include "batch/preview.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "batch/taken.h"
#include "localfs/local_fs.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "vfs_testing/mem_fs.h"

namespace batch {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing_support::FailsWith;

/// A memory location whose items may not be written.
class ReadOnlyFs final : public vfs_testing::MemoryBackedFs {
 public:
  vfs::Capabilities capabilities(const std::string& path) const override {
    // The other capabilities stay as the backing file system reports them, so a refusal here comes
    // from the write flag alone.
    vfs::Capabilities capabilities = memory->capabilities(path);
    capabilities.write = false;
    return capabilities;
  }
};

/// The error of each row, or "ok".
std::vector<std::string> verdicts(const base::Result<std::vector<RenameRow>>& rows) {
  std::vector<std::string> texts;
  // A refused request becomes one "failed: ..." text, so a comparison with expected row verdicts
  // fails and shows the message.
  if (!rows) return {"failed: " + rows.error().message};
  for (const RenameRow& row : *rows) texts.push_back(row.error.value_or("ok"));
  return texts;
}

// Results follow the order of `paths`, because rows pair with new names by position. A path that
// cannot be read fails the test and is left out, which makes the result shorter.
std::vector<vfs::FileMeta> entries(vfs::Vfs& location, const std::vector<std::string>& paths) {
  std::vector<vfs::FileMeta> found;
  for (const std::string& path : paths) {
    auto meta = location.stat(path);
    EXPECT_TRUE(meta.has_value()) << path;
    if (meta) found.push_back(*meta);
  }
  return found;
}

class LocalPreviewTest : public ::testing::Test {
 protected:
  LocalPreviewTest() {
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(blocking);
    router = std::make_shared<router::Router>(std::move(parts));
    for (const char* name : {"a", "b", "report.txt"}) dir.write(name, name);
    // Nothing named "gone" is created, so the link itself exists while following it fails.
    fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  }

  // The name is joined as given, so outer spaces survive into the expected target.
  std::string at(const std::string& name) const { return "local://" + (dir.path() / name).string(); }

  base::Result<std::vector<RenameRow>> rows(const std::vector<std::string>& names,
                                            const std::vector<std::string>& new_names) {
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(at(name));
    return check_rename_rows(entries(*router, paths), new_names, *router);
  }

  // Declared before the router, so it is destroyed after it: the router holds the LocalFs built on
  // this pool.
  runtime::BlockingPool blocking{2};
  testing_support::TempDir dir;
  std::shared_ptr<router::Router> router;
};

TEST_F(LocalPreviewTest, RowVerdicts) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> new_names;
    std::vector<std::string> expected;
  };
  const std::string too_long(256, 'n');
  // In the swap, "b" exists but is itself being renamed, so it does not block "a"; "report.txt" is
  // not in the selection and does block it. U+3000 is the ideographic space, so a name made of it
  // and plain spaces counts as empty.
  const Case cases[] = {
      {"unchanged names", {"a", "b"}, {"a", "b"}, {"ok", "ok"}},
      {"swap", {"a", "b"}, {"b", "a"}, {"ok", "ok"}},
      {"only letter case differs", {"report.txt"}, {"Report.txt"}, {"ok"}},
      // The temporary folder is on a file system that tells letter case apart.
      {"case-only duplicates", {"a", "b"}, {"Readme", "README"}, {"ok", "ok"}},
      {"exact duplicates", {"a", "b"}, {"readme", "readme"}, {std::string(kNameClaimedTwice), std::string(kNameClaimedTwice)}},
      {"an existing item", {"a"}, {"report.txt"}, {std::string(kNameExists)}},
      {"outer spaces and blanks", {"a", "b"}, {" c.txt ", " \u3000 "}, {"ok", std::string(kNameEmpty)}},
      {"local names", {"a", "b", "report.txt"}, {"x:y\\z", "..", too_long},
       {"ok", "The name is empty or reserved", "The name is longer than 255 bytes"}},
      {"a slash", {"a"}, {"c/d"}, {std::string(kNoSlash)}},
      {"a dangling link", {"dangling"}, {"still-dangling"}, {"ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(verdicts(rows(c.names, c.new_names)), c.expected);
  }
}

TEST_F(LocalPreviewTest, RowsKeepTheNameAsGivenAndItsTarget) {
  auto checked = rows({"a", "b"}, {" c.txt ", "b"});
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ((*checked)[0].new_name, " c.txt ");
  // The target carries the outer spaces too, although " c.txt " and "c.txt" look alike on screen.
  // A row that keeps its name targets its own path.
  EXPECT_EQ((*checked)[0].target, at(" c.txt "));
  EXPECT_EQ((*checked)[0].file.path, at("a"));
  EXPECT_EQ((*checked)[1].target, at("b"));
}

TEST_F(LocalPreviewTest, SelectionRefusals) {
  dir.write("folder/inner", "x");
  // Renaming "folder" would also change the path of "folder/inner", so the two cannot be selected
  // together.
  EXPECT_THAT(rows({"folder", "folder/inner"}, {"f", "g"}), FailsWith(base::ErrorKind::other, std::string(kFolderAndDescendants)));
  EXPECT_THAT(rows({"a", "b"}, {"c"}), FailsWith(base::ErrorKind::other, std::string(kOneNameEach)));
}

TEST(MemoryPreviewTest, ServerNamesRootsLimitsAndReadOnlyLocations) {
  auto memory = std::make_shared<vfs_testing::MemFs>();
  memory->put_file("/d/a", "a");
  memory->put_file("/d/report.txt", "r");
  memory->put_file("/d/Report.txt", "other");
  const auto two = entries(*memory, {"/d/a", "/d/report.txt"});
  // 255 bytes is the last accepted length and 256 the first refused one.
  EXPECT_EQ(verdicts(check_rename_rows(two, {std::string(255, 'n'), std::string(256, 'n')}, *memory)),
            (std::vector<std::string>{"ok", std::string(kNameTooLong)}));
  // Exactly that name is listed by a different item on a case-sensitive server.
  EXPECT_THAT(verdicts(check_rename_rows(entries(*memory, {"/d/report.txt"}), {"Report.txt"}, *memory)),
              ElementsAre(std::string(kNameExists)));
  EXPECT_THAT(check_rename_rows(entries(*memory, {"/"}), {"x"}, *memory),
              FailsWith(base::ErrorKind::other, std::string(kCannotRenameRoot)));

  std::vector<vfs::FileMeta> many;
  // 5001 items are one too many. Dropping the last item together with its name leaves 5000 of
  // each, which is accepted; dropping just one of them would break the rule of one name per item.
  for (int i = 0; i < 5001; ++i) {
    const std::string path = "/many/" + std::to_string(i);
    memory->put_file(path, "");
    many.push_back(*memory->stat(path));
  }
  std::vector<std::string> names(5001);
  for (int i = 0; i < 5001; ++i) names[i] = "n" + std::to_string(i);
  EXPECT_THAT(check_rename_rows(many, names, *memory), FailsWith(base::ErrorKind::other, std::string(kTooManyItems)));
  many.pop_back();
  names.pop_back();
  auto accepted = check_rename_rows(many, names, *memory);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->size(), 5000u);

  auto read_only = std::make_shared<ReadOnlyFs>();
  read_only->memory->put_file("/d/a", "a");
  read_only->memory->put_file("/d/b", "b");
  // The first name is empty, yet its row reports the read-only location: that verdict takes
  // precedence over the one for an empty name.
  EXPECT_EQ(verdicts(check_rename_rows(entries(*read_only, {"/d/a", "/d/b"}), {"", "c"}, *read_only)),
            (std::vector<std::string>{std::string(kReadOnly), std::string(kReadOnly)}));
}

TEST(MemoryPreviewTest, CaseOnlyDuplicatesClashWhereTheFolderFoldsCase) {
  struct Case {
    const char* what;
    vfs_testing::MemFsOptions options;
    bool with_variant;  ///< "/d/B" exists beside "/d/b", the item the second row looks up
    std::string verdict;
  };
  const std::string clash(kNameClaimedTwice);
  // Both rows get the same verdict, as each claims the other's name. Finding "/d/B" beside "/d/b"
  // proves folding only if both are one item: version tags show that they differ, and without tags
  // the names are treated as clashing.
  const Case cases[] = {
      {"folds case", {.case_insensitive = true}, false, clash},
      {"tells case apart", {}, false, "ok"},
      {"tells case apart, the variant another item", {.version_tags = true}, true, "ok"},
      {"a variant without identity cannot be told apart", {}, true, clash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto memory = std::make_shared<vfs_testing::MemFs>(c.options);
    memory->put_file("/d/a", "a");
    memory->put_file("/d/b", "b");
    if (c.with_variant) memory->put_file("/d/B", "other");
    EXPECT_EQ(verdicts(check_rename_rows(entries(*memory, {"/d/a", "/d/b"}), {"Readme", "README"}, *memory)),
              (std::vector<std::string>{c.verdict, c.verdict}));
  }
}

TEST(TargetIsTakenTest, ACaseOnlyVariantOfASourceIsFreeOnACaseInsensitiveLocation) {
  auto memory = std::make_shared<vfs_testing::MemFs>(vfs_testing::MemFsOptions{.case_insensitive = true});
  memory->put_file("/d/report.txt", "r");
  memory->put_file("/d/other", "o");
  const RenameSources sources({"/d/report.txt"});
  FolderNames listings;
  // The variant leads back to the source being renamed, so it is free. "/d/OTHER" leads to an item
  // outside the sources and is taken.
  EXPECT_FALSE(target_is_taken("/d/Report.txt", sources, listings, *memory));
  EXPECT_TRUE(target_is_taken("/d/OTHER", sources, listings, *memory));
  EXPECT_FALSE(target_is_taken("/d/new", sources, listings, *memory));
  EXPECT_FALSE(target_is_taken("/d/report.txt", sources, listings, *memory));
  // The four lookups share `listings`, and their targets all lie in "/d", so a single entry serves
  // them.
  EXPECT_EQ(listings.size(), 1u);
}

}  // namespace
}  // namespace batch
