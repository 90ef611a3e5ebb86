/*
 * Pins down what the location interface does by default when a backend supplies little more than
 * the required operations: refusals with set texts, empty answers, operations derived from others,
 * and the search for a free name. A minimal location hands its required operations to an in-memory
 * tree, which the tests also reach directly to lay down fixtures and check results. Where a
 * default depends on another operation, a small subclass inside the test replaces that operation,
 * and calling the default shows how it reacts.
 */
#include "vfs/vfs.h"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "vfs/operation_control.h"
#include "vfs_testing/mem_fs.h"

namespace vfs {
namespace {

using base::ErrorKind;
using testing_support::FailsWith;
using testing_support::HasValue;
using testing_support::IsOk;

/// A location that supplies only the required operations (over an in-memory tree) and its own
/// unsupported text; everything else is the interface's default.
class MinimalFs : public Vfs {
 public:
  // Differs from the interface's own text, so a refusal shows which of the two it used.
  static constexpr const char* kUnsupported = "The minimal location cannot do that";

  // Public so that a test can set up and inspect entries without going through the interface under
  // test.
  std::shared_ptr<vfs_testing::MemFs> tree = std::make_shared<vfs_testing::MemFs>();
  std::set<std::string> failing_trash;  ///< paths whose recoverable trash fails
  bool exists_answer_override = false;
  std::optional<bool> exists_answer;

  bool writes_appear_on_shutdown() const override { return false; }
  Capabilities capabilities(const std::string&) const override { return {}; }
  base::Result<std::vector<FileMeta>> list_dir(const std::string& path) override { return tree->list_dir(path); }
  base::Result<std::string> home() override { return std::string("/"); }
  base::Result<std::optional<std::string>> parent(const std::string& path) override { return tree->parent(path); }
  base::Result<std::string> resolve(const std::string& path) override { return tree->resolve(path); }
  base::Result<FileMeta> stat(const std::string& path) override { return tree->stat(path); }
  base::Status create_dir(const std::string& path) override { return tree->create_dir(path); }
  base::Status create_file(const std::string& path, const std::optional<std::string>& t) override {
    return tree->create_file(path, t);
  }
  std::string unsupported() const override { return kUnsupported; }
  base::Status delete_entry(const std::string& path, FolderDelete folders) override {
    return tree->delete_entry(path, folders);
  }
  base::Status rename(const std::string& from, const std::string& to) override { return tree->rename(from, to); }
  base::Status copy_within(const std::string& from, const std::string& to, OperationControl& control) override {
    return tree->copy_within(from, to, control);
  }
  base::Status move_within(const std::string& from, const std::string& to, OperationControl& control) override {
    return tree->move_within(from, to, control);
  }
  base::Result<std::unique_ptr<ByteReader>> open_read(const std::string& path) override {
    return tree->open_read(path);
  }
  base::Result<std::unique_ptr<ByteWriter>> open_write(const std::string& path) override {
    return tree->open_write(path);
  }
  base::Result<std::uint64_t> file_metadata(const std::string& path) override { return tree->file_metadata(path); }
  std::vector<Place> places() override { return {}; }
};

TEST(LocationInterface, DefaultsRefuseWithFixedTextsOrTheLocationsOwn) {
  MinimalFs fs;
  fs.tree->put_file("/f", "x");
  const std::string own = MinimalFs::kUnsupported;
  // The two recoverable-trash refusals keep their own texts even though this location overrides
  // unsupported(); the refusals after them use the override.
  EXPECT_THAT(fs.trash_recoverable("/f"),
              FailsWith(ErrorKind::unsupported, "recoverable trash is not supported here"));
  EXPECT_THAT(fs.restore_trashed(TrashRecovery{}),
              FailsWith(ErrorKind::unsupported, "restoring from trash is not supported here"));
  EXPECT_THAT(fs.read_link("/f"), FailsWith(ErrorKind::unsupported, own));
  EXPECT_THAT(fs.create_symlink("/f", "/l"), FailsWith(ErrorKind::unsupported, own));
  EXPECT_THAT(fs.set_permissions("/f", 0600), FailsWith(ErrorKind::unsupported, own));
  EXPECT_THAT(fs.save_replace("/f", "/g"), FailsWith(ErrorKind::unsupported, own));
  EXPECT_THAT(fs.trash({"/f"}), FailsWith(ErrorKind::unsupported, own));
  EXPECT_THAT(fs.restore_from_trash({"/f"}), FailsWith(ErrorKind::unsupported, own));
  EXPECT_THAT(fs.empty_trash(), FailsWith(ErrorKind::unsupported, own));
  EXPECT_TRUE(fs.tree->content("/f").has_value()) << "a refusal must not touch anything";
}

TEST(LocationInterface, DefaultTextIsTheInterfaceOne) {
  class Plain : public MinimalFs {
   public:
    // The qualified call bypasses the override in MinimalFs and brings back the interface's text.
    std::string unsupported() const override { return Vfs::unsupported(); }
  } fs;
  EXPECT_EQ(fs.unsupported(), "This location does not support this operation");
  // Shows that a default refusal takes its text from the virtual unsupported(), so overriding that
  // one method changes the message.
  EXPECT_THAT(fs.read_link("/"), FailsWith(ErrorKind::unsupported, "This location does not support this operation"));
}

TEST(LocationInterface, DefaultsAnswerEmptyWhereNothingIsKnown) {
  MinimalFs fs;
  EXPECT_TRUE(fs.volumes().empty());
  EXPECT_EQ(fs.space_usage("/"), std::nullopt);
  EXPECT_EQ(fs.remote_find("/", {}), nullptr);
  EXPECT_EQ(fs.open_walk("/"), nullptr);
  EXPECT_FALSE(fs.remote_grep("/", {}).has_value());
  EXPECT_EQ(fs.take_changes("/"), std::nullopt);
  EXPECT_TRUE(fs.path_is_known("/"));
  EXPECT_FALSE(fs.skip_in_walks("/"));
  EXPECT_FALSE(fs.can_create_symlinks("/"));
  // Having no snapshots is a success with an empty list, not an unsupported error, so a caller
  // need not treat it as a failure.
  EXPECT_THAT(fs.snapshot_sources("/"), HasValue(std::vector<SourceSnapshot>{}));
  // Compares the limits as a whole, so a change to one default fails here. 16u << 20 is 16777216
  // and 256u << 20 is 268435456.
  EXPECT_EQ(fs.limits("/"), (LocationLimits{24, 4, 16u << 20, 256u << 20, 300, 0}));
}

TEST(LocationInterface, DerivedDefaultsPassFailuresThrough) {
  MinimalFs fs;
  fs.tree->put_file("/dir/a", "abc");
  fs.tree->put_folder("/dir/sub");
  // An existing entry gets details with nothing filled in, while a missing one still fails, so
  // empty details are not given for a path that is not there.
  EXPECT_THAT(fs.details("/dir/a"), HasValue(ItemDetails{}));
  EXPECT_THAT(fs.details("/nope"), FailsWith(ErrorKind::not_found, "/nope does not exist"));
  // The failure comes from opening the stream, before a batch is asked for.
  EXPECT_THAT(fs.list_dir_stream("/nope"), FailsWith(ErrorKind::not_found));
  EXPECT_THAT(fs.list_dir_for_walk("/nope"), FailsWith(ErrorKind::not_found));
  EXPECT_THAT(fs.list_dir_with_usage("/nope"), FailsWith(ErrorKind::not_found));
  EXPECT_THAT(fs.cleanup_output("/nope"), FailsWith(ErrorKind::not_found));

  auto usage = fs.list_dir_with_usage("/dir");
  ASSERT_THAT(usage, IsOk());
  EXPECT_EQ(usage->volume, std::nullopt);
  // The folder's own figure stays 0 and is not the sum of its rows. The file row counts its
  // content, 3 bytes for "abc", and the subfolder row counts 0.
  EXPECT_EQ(usage->allocated, 0u);
  ASSERT_EQ(usage->rows.size(), 2u);
  EXPECT_EQ(usage->rows[0].allocated, 3u);
  EXPECT_EQ(usage->rows[1].allocated, 0u);
  EXPECT_EQ(usage->rows[1].file_key, std::nullopt);

  auto stream = fs.list_dir_stream("/dir");
  ASSERT_THAT(stream, IsOk());
  auto batch = (*stream)->next();
  // The answer has two layers: no value means the stream has ended, and a value holds either a
  // batch or an error. The default puts both entries in one batch already marked complete, and the
  // following call ends the stream.
  ASSERT_TRUE(batch.has_value());
  ASSERT_THAT(*batch, IsOk());
  EXPECT_EQ((*batch)->entries.size(), 2u);
  EXPECT_TRUE((*batch)->complete);
  EXPECT_FALSE((*stream)->next().has_value());
}

TEST(LocationInterface, CleanupAndMovedSourcesDelete) {
  MinimalFs fs;
  // The file lies two levels down, so the cleanup has to delete a folder with its contents.
  fs.tree->put_file("/out/deep/a", "a");
  EXPECT_THAT(fs.cleanup_output("/out"), IsOk());
  EXPECT_FALSE(fs.exists("/out"));
  fs.tree->put_file("/src/a", "a");
  // The refused call must leave /src in place, because the next one deletes it.
  EXPECT_THAT(fs.remove_moved_sources("/src", FolderDelete::only_if_empty, {}), FailsWith(ErrorKind::not_empty));
  // The test never gave /src this tag, yet the deletion succeeds: the default goes by the folder
  // mode and does not hold the source to the snapshots.
  EXPECT_THAT(fs.remove_moved_sources("/src", FolderDelete::with_contents, {SourceSnapshot{"/src", "tag"}}), IsOk());
  EXPECT_FALSE(fs.exists("/src"));
}

TEST(LocationInterface, CopyEntriesAndTransferStreamsForward) {
  MinimalFs fs;
  fs.tree->put_file("/a", "content");
  OperationControl control;
  EXPECT_THAT(fs.copy_entries("/a", "/b", control, LossPolicy::allow), IsOk());
  EXPECT_EQ(fs.tree->content("/b"), "content");
  auto reader = fs.open_read_for_transfer("/a");
  ASSERT_THAT(reader, IsOk());
  EXPECT_EQ(reader->flags, nullptr);
  auto writer = fs.open_write_for_transfer("/c");
  ASSERT_THAT(writer, IsOk());
  EXPECT_EQ(writer->flags, nullptr);
  // /a already exists, so opening it for a transfer is refused just as a plain write would be, and
  // nothing is overwritten.
  EXPECT_THAT(fs.open_write_for_transfer("/a"), FailsWith(ErrorKind::already_exists));
}

TEST(LocationInterface, ListedRenameAndDeleteActOnlyOnTheVersionListed) {
  // A server may list a tag weak within its clock's tick of a change and send it strong a moment later.
  struct Case {
    // The tag in the listing the caller holds, then the tag the entry carries when the operation
    // runs, then whether the two count as the same version.
    std::optional<std::string> listed;
    std::optional<std::string> now;
    bool same;
  };
  // The W/ mark is left out of the comparison: W/"1000-5f" matches "1000-5f", while 5f against 60
  // differs with or without it. Without a listed tag there is nothing to compare and the operation
  // goes on; a listed tag that the entry no longer has counts as a replacement.
  const Case cases[] = {
      {std::nullopt, "\"any\"", true},
      {"\"1000-5f\"", "\"1000-5f\"", true},
      {"W/\"1000-5f\"", "\"1000-5f\"", true},
      {"\"1000-5f\"", "W/\"1000-5f\"", true},
      {"W/\"1000-5f\"", "W/\"1000-60\"", false},
      {"\"1000-5f\"", "\"1000-60\"", false},
      {"\"1000-5f\"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed.value_or("(none)") + " then " + c.now.value_or("(none)"));
    MinimalFs fs;
    fs.tree->put_folder("/f");
    FileMeta listed = *fs.tree->stat("/f");
    listed.version_tag = c.listed;
    // Set on the tree after the listing was taken, so the listed copy keeps the older tag, as when
    // an item changes behind the caller's back.
    fs.tree->set_version_tag("/f", c.now);
    const std::string replaced = "it was replaced by another item since it was listed";
    if (c.same) {
      EXPECT_THAT(fs.rename_listed(listed, "/g"), IsOk());
      // The listed record is a plain copy that the rename does not update, so it is pointed at the
      // new path before the delete.
      listed.path = "/g";
      EXPECT_THAT(fs.delete_listed(listed, FolderDelete::only_if_empty), IsOk());
      EXPECT_FALSE(fs.exists("/g"));
    } else {
      // Both refusals are tried on the same entry, so the rename must leave /f in place for the
      // delete to meet it.
      EXPECT_THAT(fs.rename_listed(listed, "/g"), FailsWith(ErrorKind::other, "cannot rename /f to /g: " + replaced));
      EXPECT_THAT(fs.delete_listed(listed, FolderDelete::only_if_empty),
                  FailsWith(ErrorKind::other, "cannot delete /f: " + replaced));
      EXPECT_TRUE(fs.exists("/f"));
    }
  }
}

TEST(LocationInterface, RecoverableTrashOfManyKeepsOrderAndGoesOn) {
  class Trashing : public MinimalFs {
   public:
    // Replaces the single-path operation only; the call for many paths stays the interface's
    // default and works through this one.
    base::Result<TrashRecovery> trash_recoverable(const std::string& path) override {
      if (path == "/2") return base::fail("cannot trash /2");
      return TrashRecovery{path, RecycleItem{"id" + path, path, "/", 0}};
    }
  } fs;
  TrashOutcome outcome = fs.trash_recoverable_many({"/1", "/2", "/3"});
  // The failure of /2 does not stop /3, and the records keep the order in which the paths were
  // given.
  ASSERT_EQ(outcome.records.size(), 2u);
  EXPECT_EQ(outcome.records[0].path, "/1");
  EXPECT_EQ(outcome.records[1].path, "/3");
  // A failure made from a text alone has the kind other.
  const std::vector<base::Error> failures{{ErrorKind::other, "cannot trash /2"}};
  EXPECT_EQ(outcome.failures, failures);
}

TEST(LocationInterface, TryStatTellsMissingFromUnreadable) {
  class Unreadable : public MinimalFs {
   public:
    // Two failures that stat does not report as not_found: /locked, which exists() below says is
    // there, and /gone, which it says is not.
    base::Result<FileMeta> stat(const std::string& path) override {
      if (path == "/locked") return base::fail(ErrorKind::permission, "cannot read /locked: permission denied");
      if (path == "/gone") return base::fail(ErrorKind::other, "cannot read /gone: no such entry");
      return MinimalFs::stat(path);
    }
    bool exists(const std::string& path) override { return path == "/locked"; }
  } fs;
  EXPECT_THAT(fs.try_stat("/missing"), HasValue(std::optional<FileMeta>()));
  // The error kind alone does not settle this one; since exists() denies the entry, try_stat
  // answers with an empty value, not the error.
  EXPECT_THAT(fs.try_stat("/gone"), HasValue(std::optional<FileMeta>()));
  // Here exists() confirms the entry, so the reason it could not be read must reach the caller.
  EXPECT_THAT(fs.try_stat("/locked"), FailsWith(ErrorKind::permission, "cannot read /locked: permission denied"));
  auto root = fs.try_stat("/");
  ASSERT_THAT(root, IsOk());
  EXPECT_TRUE(root->has_value());
}

TEST(LocationInterface, TryStatNeverCallsAnUnreachableEntryAbsent) {
  class Offline : public MinimalFs {
   public:
    base::Result<FileMeta> stat(const std::string&) override {
      return base::fail(ErrorKind::unreachable, "connection lost");
    }
  } fs;
  EXPECT_THAT(fs.try_stat("/x"), FailsWith(ErrorKind::unreachable, "connection lost"));
  // exists() has no way to report a failure and answers false for a lost connection. If try_stat
  // relied on it here, an entry out of reach would look absent.
  EXPECT_FALSE(fs.exists("/x"));
}

TEST(LocationInterface, NamesDefaultToSlashPaths) {
  MinimalFs fs;
  EXPECT_THAT(fs.join("/a", "b"), HasValue(std::string("/a/b")));
  EXPECT_THAT(fs.file_name("/a/b"), HasValue(std::string("b")));
  EXPECT_EQ(fs.display_name("/"), "/");
  EXPECT_EQ(fs.breadcrumb_parent("/a/b"), "/a");
  EXPECT_EQ(fs.breadcrumb_parent("/"), std::nullopt);
  EXPECT_TRUE(fs.is_same_or_inside("/a/b", "/a"));
  // A shared text prefix is not enough: /ab starts with /a, but the match has to end at a slash.
  EXPECT_FALSE(fs.is_same_or_inside("/ab", "/a"));
}

TEST(FreeName, CountsCopiesAndSplitsAtTheFirstDot) {
  MinimalFs fs;
  fs.tree->put_file("/d/photo.jpg", "1");
  fs.tree->put_file("/d/photo (copy).jpg", "2");
  fs.tree->put_file("/d/report.tar.gz", "3");
  fs.tree->put_file("/d/.profile", "4");
  // The name itself and its first copy are both taken, so the count starts to show with 2.
  EXPECT_THAT(fs.free_name("/d", "photo.jpg"), HasValue(std::string("photo (copy 2).jpg")));
  // The first dot splits the name into report and .tar.gz, which keeps the double extension whole.
  EXPECT_THAT(fs.free_name("/d", "report.tar.gz"), HasValue(std::string("report (copy).tar.gz")));
  // A leading dot does not start an extension, so the suffix goes at the end and not before
  // .profile.
  EXPECT_THAT(fs.free_name("/d", ".profile"), HasValue(std::string(".profile (copy)")));
  EXPECT_THAT(fs.free_name("/d", "free.txt"), HasValue(std::string("free.txt")));
  // A slash would turn the name into a path, so it is refused before a candidate is made.
  EXPECT_THAT(fs.free_name("/d", "a/b"), FailsWith(ErrorKind::invalid_input, "invalid name: \"a/b\""));
}

TEST(FreeName, GivesUpAfterTenThousandCandidates) {
  class EverythingExists : public MinimalFs {
   public:
    int asked = 0;
    bool exists(const std::string&) override {
      ++asked;
      return true;
    }
  } fs;
  EXPECT_THAT(fs.free_name("/", "photo.jpg"),
              FailsWith(ErrorKind::limit, "cannot find a free name for photo.jpg"));
  // One question for the name as given, then one for each numbered try, which shows that the
  // search is bounded.
  EXPECT_EQ(fs.asked, 1 + kFreeNameTries);
}

}  // namespace
}  // namespace vfs
