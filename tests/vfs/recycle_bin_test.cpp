/*
 * Checks what a recycle bin location answers by itself: how an item's id becomes a path, how names
 * and breadcrumbs come out of that path, which capabilities it reports and which text each refused
 * operation gives. EmptyBin only fills in the overrides with fixed answers so that an object can
 * be made. The tests call inherited methods that EmptyBin does not override, so its answers are
 * not what is being tested.
 */
#include "vfs/recycle_bin_fs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "vfs/operation_control.h"

namespace vfs {
namespace {

using base::ErrorKind;
using testing_support::FailsWith;
using testing_support::HasValue;

/// The trash answers of the local backend are out of scope here: a stand-in that knows no items.
class EmptyBin final : public RecycleBinFs {
 public:
  // These overrides hold no state and read no disk, so the tests give the same result on a machine
  // with or without a trash folder.
  base::Result<std::vector<FileMeta>> list_dir(const std::string&) override { return std::vector<FileMeta>{}; }
  base::Result<std::string> home() override { return std::string("/"); }
  base::Result<std::optional<std::string>> parent(const std::string&) override { return std::optional<std::string>(); }
  base::Result<std::string> resolve(const std::string& path) override { return path; }
  base::Result<std::string> free_name(const std::string&, const std::string& name) override { return name; }
  bool exists(const std::string&) override { return true; }
  base::Result<FileMeta> stat(const std::string&) override { return FileMeta{}; }
  base::Result<ItemDetails> details(const std::string&) override { return ItemDetails{}; }
  FolderSize walk(const std::string&, runtime::WorkerPool&, std::stop_token) override { return {}; }
  base::Status delete_entry(const std::string&, FolderDelete) override { return {}; }
  base::Result<std::uint64_t> file_metadata(const std::string&) override { return std::uint64_t{0}; }
  base::Result<std::string> read_link(const std::string&) override { return std::string(); }
  base::Status restore_from_trash(const std::vector<std::string>&) override { return {}; }
  base::Status empty_trash() override { return {}; }
  std::vector<Place> places() override { return {}; }
  std::vector<Volume> volumes() override { return {}; }
  std::optional<SpaceUsage> space_usage(const std::string&) override { return std::nullopt; }
};

// Computed before main runs, so recycle_item_path must not depend on a global of another source
// file that is itself set up at run time.
const std::string kItem = recycle_item_path("/home/u/.local/share/Trash/files/report.pdf");

TEST(RecycleBin, ItemPathsEncodeEveryByteOfTheId) {
  // Each slash of the id becomes %2F, which makes the whole id a single component below the root
  // "/".
  EXPECT_EQ(kItem, "/%2Fhome%2Fu%2F.local%2Fshare%2FTrash%2Ffiles%2Freport.pdf");
  std::string not_utf8 = "/t/files/bad\xff";
  // The byte FF is not valid UTF-8 but has to survive the round trip, or such an item could no
  // longer be found by its path.
  EXPECT_EQ(percent_decode(percent_encode(not_utf8)), not_utf8);
  EXPECT_EQ(percent_decode("100%"), "100%");
  // A percent sign without two hex digits after it stays as it is, and decoding goes on behind it:
  // %zz is kept and %41 becomes A.
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
}

TEST(RecycleBin, NamesAndTrail) {
  EmptyBin bin;
  // The name is the last component of the decoded id, not of the encoded path, which would give
  // the whole escaped text.
  EXPECT_THAT(bin.file_name(kItem), HasValue(std::string("report.pdf")));
  EXPECT_THAT(bin.file_name("/"), FailsWith(ErrorKind::invalid_input, "/ has no name"));
  EXPECT_EQ(bin.display_name("/"), "Recycle Bin");
  EXPECT_EQ(bin.display_name(kItem), "report.pdf");
  // The id decodes to /t/files/, so nothing follows its last slash.
  EXPECT_EQ(bin.display_name("/%2Ft%2Ffiles%2F"), "") << "a name that cannot be taken shows empty, not the path";
  // Only the shown name replaces the bad byte with U+FFFD; the path still holds it as an escape.
  EXPECT_EQ(bin.display_name(recycle_item_path("/t/files/bad\xff")), "bad\xEF\xBF\xBD");
  EXPECT_EQ(bin.breadcrumbs("/"), (std::vector<Crumb>{{"Recycle Bin", "/"}}));
  // The label is decoded but the crumb keeps the encoded path, so it can be passed back to the
  // bin.
  EXPECT_EQ(bin.breadcrumbs(kItem), (std::vector<Crumb>{{"Recycle Bin", "/"}, {"report.pdf", kItem}}));
  // An item's parent is the root of the bin, not the folder that its id names on disk.
  EXPECT_EQ(bin.breadcrumb_parent(kItem), "/");
  EXPECT_EQ(bin.breadcrumb_parent("/"), std::nullopt);
  EXPECT_TRUE(bin.is_same_or_inside(kItem, "/"));
  EXPECT_TRUE(bin.is_same_or_inside(kItem, kItem));
  EXPECT_FALSE(bin.is_same_or_inside(kItem, recycle_item_path("/t/files/other")));
}

TEST(RecycleBin, CapabilitiesAndConstants) {
  EmptyBin bin;
  Capabilities expected;
  // The remaining capabilities keep their defaults, so one that is newly switched on fails the
  // comparison.
  expected.write = expected.trash = expected.restore_trash = true;
  EXPECT_EQ(bin.capabilities(kItem), expected);
  EXPECT_FALSE(bin.writes_appear_on_shutdown());
  EXPECT_TRUE(bin.path_is_known(kItem));
  EXPECT_FALSE(bin.skip_in_walks("/"));
  EXPECT_FALSE(bin.can_create_symlinks("/"));
  EXPECT_EQ(bin.limits("/"), LocationLimits{});
}

TEST(RecycleBin, RefusalsUseTheirFixedTexts) {
  EmptyBin bin;
  OperationControl control;
  // Three texts cover most refusals: one for making something in the bin, one for opening or
  // changing an item, and one for copying or moving. A new refusal should pick the text that tells
  // the user what to do instead.
  const std::string create = "Nothing can be created in the Recycle Bin";
  const std::string restore = "Restore this item to open or change it";
  const std::string move = "Use Delete to move items to the Recycle Bin, and Restore to take them out";
  EXPECT_THAT(bin.join("/", "x"), FailsWith(ErrorKind::unsupported, create));
  EXPECT_THAT(bin.create_dir("/x"), FailsWith(ErrorKind::unsupported, create));
  EXPECT_THAT(bin.create_file("/x", std::nullopt), FailsWith(ErrorKind::unsupported, create));
  EXPECT_THAT(bin.create_symlink(kItem, "/x"), FailsWith(ErrorKind::unsupported, create));
  EXPECT_THAT(bin.cleanup_output(kItem), FailsWith(ErrorKind::unsupported, create));
  EXPECT_THAT(bin.rename(kItem, "/y"), FailsWith(ErrorKind::unsupported, restore));
  EXPECT_THAT(bin.open_read(kItem), FailsWith(ErrorKind::unsupported, restore));
  EXPECT_THAT(bin.open_read_for_transfer(kItem), FailsWith(ErrorKind::unsupported, restore));
  EXPECT_THAT(bin.open_write(kItem), FailsWith(ErrorKind::unsupported, restore));
  EXPECT_THAT(bin.set_permissions(kItem, 0600), FailsWith(ErrorKind::unsupported, restore));
  EXPECT_THAT(bin.copy_within(kItem, "/y", control), FailsWith(ErrorKind::unsupported, move));
  EXPECT_THAT(bin.copy_entries(kItem, "/y", control, LossPolicy::allow), FailsWith(ErrorKind::unsupported, move));
  EXPECT_THAT(bin.move_within(kItem, "/y", control), FailsWith(ErrorKind::unsupported, move));
  EXPECT_THAT(bin.remove_moved_sources(kItem, FolderDelete::with_contents, {}),
              FailsWith(ErrorKind::unsupported, move));
  // Trashing an item that is already here has its own text; the two checks after it expect general
  // texts that do not mention the bin.
  EXPECT_THAT(bin.trash({kItem}), FailsWith(ErrorKind::unsupported, "Already in the Recycle Bin"));
  EXPECT_THAT(bin.save_replace(kItem, kItem),
              FailsWith(ErrorKind::unsupported, "This location does not support this operation"));
  EXPECT_THAT(bin.trash_recoverable(kItem),
              FailsWith(ErrorKind::unsupported, "recoverable trash is not supported here"));
}

}  // namespace
}  // namespace vfs
