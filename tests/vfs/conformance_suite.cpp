/*
 * Holds a location to one shared contract, as value-parameterised tests that run against what the
 * parameter opens. `SetUp` opens the location and makes a randomly named folder in it; the cases
 * build paths there with `path` and fill it with `make_dir` and `write_file`, which go through the
 * setup's seed function where it has one. What the location declares about itself, such as its
 * capabilities, link support and whether files appear only on shut-down, decides which outcome a
 * case expects. Cases with many similar operations run them from tables of labelled function
 * pointers or function objects.
 */
#include "vfs/conformance_suite.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "support/look_alike_names.h"
#include "support/matchers.h"
#include "vfs/operation_control.h"
#include "vfs/listing_order.h"
#include "vfs_testing/fault_fs.h"

namespace vfs_testing {
namespace {

using base::ErrorKind;
using testing_support::FailsWith;
using testing_support::HasValue;
using testing_support::IsOk;

// Eight hex digits, zero-padded, so 42 gives "0000002a"; the ninth byte of the buffer holds the
// terminator. The random part keeps runs that share one root from meeting in the same folder.
std::string random_suffix() {
  std::random_device device;
  std::uniform_int_distribution<std::uint32_t> digits;
  char text[9];
  std::snprintf(text, sizeof text, "%08x", digits(device));
  return text;
}

/// A content larger than one copy chunk, with no repeating period that lines up with it.
std::string pattern(std::size_t size) {
  std::string content(size, '\0');
  // The low byte of i * 131 + i / 7: index 1 gives 131, index 7 gives 918 & 0xff = 150. Without
  // the i / 7 term the bytes would repeat every 256; with it index 0 holds 0 and index 256 holds
  // 36, so blocks that were swapped or written twice show up in a comparison.
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return content;
}

// A folder that cannot be listed gives an empty result, as an empty folder does. Cases that must
// tell the two apart call `list_dir` themselves and assert on its result.
std::vector<std::string> names_in(vfs::Vfs& fs, const std::string& folder) {
  std::vector<std::string> names;
  auto listed = fs.list_dir(folder);
  if (listed) {
    for (const auto& entry : *listed) names.push_back(entry.name);
  }
  return names;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

/// Writes all of `content`; the first failure is the result.
base::Status write_all(vfs::ByteWriter& writer, std::string_view content) {
  // A writer may take fewer bytes than it is offered: if it takes 4 of 10, the next round offers
  // the remaining 6.
  while (!content.empty()) {
    auto written = writer.write(content.data(), content.size());
    if (!written) return base::fail(written.error());
    // A writer that takes zero bytes without an error would keep this loop going forever, so that
    // counts as a failure.
    if (*written == 0) return base::fail(ErrorKind::other, "the writer accepted nothing");
    content.remove_prefix(*written);
  }
  return {};
}

/// Whether the location renames at `folder`, as its capabilities declare: unset leaves it to `write`.
bool renames(const vfs::Vfs& fs, const std::string& folder) {
  const vfs::Capabilities capabilities = fs.capabilities(folder);
  // An explicit `rename` answer wins in both directions: false on a writable location means no
  // renaming, while an unset one on a writable location means renaming is expected.
  return capabilities.rename.value_or(capabilities.write);
}

// Drops the value of a result and keeps its error, so that calls with different result types fit
// the one function pointer type of a table row.
template <class T>
base::Status status_of(const base::Result<T>& result) {
  if (!result) return base::fail(result.error());
  return {};
}

}  // namespace

// Google Test appends this text to the name of the case, so each target needs a name of its own
// made of letters, digits and underscores.
std::string conformance_target_name(const ::testing::TestParamInfo<ConformanceTarget>& info) {
  return info.param.name;
}

void ConformanceTest::SetUp() {
  std::string case_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // The running test's name has the form "CaseName/target"; the part before the slash is what
  // `excused_cases` lists. With no slash, `find` returns npos and the whole name stays.
  case_name = case_name.substr(0, case_name.find('/'));
  // The skip returns from `SetUp` before the location is opened, and Google Test then leaves out
  // the test body, so an excused case does not touch the backend.
  if (GetParam().excused_cases.count(case_name) != 0) GTEST_SKIP() << "this backend is excused from the case";
  setup_ = GetParam().open();
  // A borrowed pointer: `setup_` holds the location and has to keep it for as long as the case
  // uses `fs_`.
  fs_ = setup_.location.get();
  auto folder = fs_->join(setup_.root, "conformance-" + random_suffix());
  ASSERT_THAT(folder, IsOk());
  folder_ = *folder;
  // A fatal failure inside `make_dir` returns only from that helper, but Google Test sees it after
  // `SetUp` and does not run the body without its folder.
  make_dir(folder_);
}

void ConformanceTest::make_dir(const std::string& folder) {
  // The seed function makes both kinds of item: no content means a folder, a string means a file
  // with those bytes. A location that has one can be filled without using its own writing calls.
  if (setup_.seed) {
    setup_.seed(folder, std::nullopt);
    return;
  }
  ASSERT_THAT(fs_->create_dir(folder), IsOk());
}

std::string ConformanceTest::path(const std::string& name) const {
  auto joined = fs_->join(folder_, name);
  // The ASSERT macros return without a value, so they fit only void functions. Here the failure is
  // recorded with EXPECT and an empty path is returned.
  EXPECT_THAT(joined, IsOk());
  return joined ? *joined : std::string();
}

void ConformanceTest::write_file(const std::string& file, const std::string& content) {
  if (setup_.seed) {
    setup_.seed(file, content);
    return;
  }
  // Without a seed function the file is made by `open_write`, which refuses a taken path. A case
  // can therefore not use this helper to change a file that exists.
  auto writer = fs_->open_write(file);
  ASSERT_THAT(writer, IsOk());
  std::size_t offset = 0;
  // Handles partial writes by moving the offset on by what was taken. Empty content skips the loop
  // and goes straight to the shut-down.
  while (offset < content.size()) {
    auto written = (*writer)->write(content.data() + offset, content.size() - offset);
    ASSERT_THAT(written, IsOk());
    ASSERT_GT(*written, 0u);
    offset += *written;
  }
  // The shut-down belongs to the write: a location may show the file only once it has succeeded,
  // and a late error is reported here.
  ASSERT_THAT((*writer)->shutdown(), IsOk());
}

// Reads until a read returns zero bytes. On an error it records a failure and returns what it has
// so far, so the caller's comparison may fail as well.
std::string ConformanceTest::read_file(const std::string& file) {
  auto reader = fs_->open_read(file);
  EXPECT_THAT(reader, IsOk());
  if (!reader) return {};
  std::string content;
  char buffer[8192];
  for (;;) {
    auto count = (*reader)->read(buffer, sizeof buffer);
    EXPECT_THAT(count, IsOk());
    if (!count || *count == 0) break;
    content.append(buffer, *count);
  }
  return content;
}

TEST_P(ConformanceTest, FoldersAreCreatedOnceAndListed) {
  std::string folder = path("sub");
  ASSERT_THAT(fs_->create_dir(folder), IsOk());
  // A second creation has to be reported, not taken as success, because callers rely on the error
  // to learn that the folder was there before them.
  EXPECT_THAT(fs_->create_dir(folder), FailsWith(ErrorKind::already_exists));
  // Only the last part of the path is created; a missing parent is an error and is not made along
  // the way.
  EXPECT_THAT(fs_->create_dir(path("missing") + "/child"), FailsWith(ErrorKind::not_found));

  auto meta = fs_->stat(folder);
  ASSERT_THAT(meta, IsOk());
  EXPECT_TRUE(meta->is_dir);
  EXPECT_EQ(meta->name, "sub");
  auto listed = fs_->list_dir(folder_);
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "sub");
  // The listed path has to equal the joined one as text, since callers hand listed paths straight
  // back to the location.
  EXPECT_EQ((*listed)[0].path, folder);
  EXPECT_TRUE((*listed)[0].is_dir);
}

TEST_P(ConformanceTest, WrittenFilesReadBackWithTheirSize) {
  std::string file = path("data.bin");
  // At 200,000 bytes the content does not fit one buffer of `read_file`: 8192 bytes at a time take
  // at least 25 reads, so lost or reordered pieces between reads would show.
  std::string content = pattern(200'000);
  write_file(file, content);
  EXPECT_EQ(read_file(file), content);
  // The size is asked for in two ways, by `file_metadata` and by `stat`, and both must give the
  // number of bytes written.
  EXPECT_THAT(fs_->file_metadata(file), HasValue(std::uint64_t{content.size()}));
  auto meta = fs_->stat(file);
  ASSERT_THAT(meta, IsOk());
  EXPECT_FALSE(meta->is_dir);
  EXPECT_EQ(meta->size, content.size());
}

TEST_P(ConformanceTest, NothingIsEverOverwritten) {
  std::string file = path("keep.txt");
  write_file(file, "original");
  // Three ways of creating something at the taken path: an empty file, a writer and a folder. The
  // refusal has to come from the opening call itself, before a byte is written.
  EXPECT_THAT(fs_->create_file(file, std::nullopt), FailsWith(ErrorKind::already_exists));
  EXPECT_THAT(fs_->open_write(file), FailsWith(ErrorKind::already_exists));
  EXPECT_THAT(fs_->create_dir(file), FailsWith(ErrorKind::already_exists));
  std::string other = path("other.txt");
  write_file(other, "other");
  // Where renaming is not offered, `unsupported` is expected even though the target is taken as
  // well.
  EXPECT_THAT(fs_->rename(other, file),
              FailsWith(renames(*fs_, folder_) ? ErrorKind::already_exists : ErrorKind::unsupported));
  vfs::OperationControl control;
  // Copying and moving inside the location have to refuse a taken target whether or not renaming
  // is offered.
  EXPECT_THAT(fs_->copy_within(other, file, control), FailsWith(ErrorKind::already_exists));
  EXPECT_THAT(fs_->move_within(other, file, control), FailsWith(ErrorKind::already_exists));
  EXPECT_EQ(read_file(file), "original");
  // The source is checked too: a refused rename or move must not have removed it.
  EXPECT_EQ(read_file(other), "other");
}

TEST_P(ConformanceTest, AFailedWriteLeavesNothing) {
  std::string file = path("partial.bin");
  {
    // The writer lives only in this block, so it is destroyed before the checks below look at the
    // folder.
    auto writer = fs_->open_write(file);
    ASSERT_THAT(writer, IsOk());
    ASSERT_THAT((*writer)->write("some bytes", 10), IsOk());
    // Dropped without a shut-down, as a failed copy drops it.
  }
  // Who removes the partial file depends on the location. If files appear only on shut-down, the
  // location must leave nothing by itself; if they are visible while being written, the caller
  // removes them with `cleanup_output`.
  if (fs_->writes_appear_on_shutdown()) {
    EXPECT_FALSE(fs_->exists(file)) << "a complete-on-close location must remove its own partial file";
  } else if (fs_->exists(file)) {
    EXPECT_THAT(fs_->cleanup_output(file), IsOk());
  }
  EXPECT_FALSE(fs_->exists(file));
  // The listing also catches a leftover under another name, such as a temporary file, which
  // `exists` on the final path would miss.
  EXPECT_TRUE(names_in(*fs_, folder_).empty());
}

TEST_P(ConformanceTest, AMissingSourceFailsAlike) {
  std::string missing = path("missing");
  EXPECT_THAT(fs_->stat(missing), FailsWith(ErrorKind::not_found));
  EXPECT_THAT(fs_->list_dir(missing), FailsWith(ErrorKind::not_found));
  EXPECT_THAT(fs_->open_read(missing), FailsWith(ErrorKind::not_found));
  EXPECT_THAT(fs_->file_metadata(missing), FailsWith(ErrorKind::not_found));
  EXPECT_THAT(fs_->delete_entry(missing, vfs::FolderDelete::with_contents), FailsWith(ErrorKind::not_found));
  // An unsupported operation is refused as such, even when its source is missing.
  EXPECT_THAT(fs_->rename(missing, path("other")),
              FailsWith(renames(*fs_, folder_) ? ErrorKind::not_found : ErrorKind::unsupported));
  vfs::OperationControl control;
  EXPECT_THAT(fs_->copy_within(missing, path("copy"), control), FailsWith(ErrorKind::not_found));
  EXPECT_THAT(fs_->move_within(missing, path("moved"), control), FailsWith(ErrorKind::not_found));
  EXPECT_FALSE(fs_->exists(missing));
  // For `try_stat` a missing item is an answer and not an error: the call succeeds with an empty
  // optional, where `stat` fails with `not_found`.
  EXPECT_THAT(fs_->try_stat(missing), HasValue(std::optional<vfs::FileMeta>()));
  // The failed copy and move must not leave a target behind, not even an empty one.
  EXPECT_TRUE(names_in(*fs_, folder_).empty());
}

TEST_P(ConformanceTest, ANonEmptyFolderIsDeletedOnlyRecursively) {
  std::string folder = path("tree");
  ASSERT_THAT(fs_->create_dir(folder), IsOk());
  write_file(folder + "/inner.txt", "x");
  // The refusal has to come before anything is removed; the check that follows makes sure the
  // inner file is still there.
  EXPECT_THAT(fs_->delete_entry(folder, vfs::FolderDelete::only_if_empty), FailsWith(ErrorKind::not_empty));
  EXPECT_TRUE(fs_->exists(folder + "/inner.txt"));
  EXPECT_THAT(fs_->delete_entry(folder, vfs::FolderDelete::with_contents), IsOk());
  EXPECT_FALSE(fs_->exists(folder));

  std::string empty = path("empty");
  ASSERT_THAT(fs_->create_dir(empty), IsOk());
  EXPECT_THAT(fs_->delete_entry(empty, vfs::FolderDelete::only_if_empty), IsOk());
  std::string file = path("file");
  write_file(file, "x");
  // The restriction to empty items concerns folders only: a file with content is deleted in this
  // mode too.
  EXPECT_THAT(fs_->delete_entry(file, vfs::FolderDelete::only_if_empty), IsOk());
  EXPECT_TRUE(names_in(*fs_, folder_).empty());
}

TEST_P(ConformanceTest, RenameCopyAndMoveCarryTheWholeTree) {
  std::string tree = path("tree");
  ASSERT_THAT(fs_->create_dir(tree), IsOk());
  ASSERT_THAT(fs_->create_dir(tree + "/deep"), IsOk());
  // The file sits two levels down, so a copy, rename or move that handled only the top folder
  // would be found out.
  write_file(tree + "/deep/leaf.txt", "leaf");

  vfs::OperationControl control;
  ASSERT_THAT(fs_->copy_within(tree, path("copy"), control), IsOk());
  EXPECT_EQ(read_file(path("copy") + "/deep/leaf.txt"), "leaf");
  // Reading the source again tells a copy from a move.
  EXPECT_EQ(read_file(tree + "/deep/leaf.txt"), "leaf");

  // A location that declares no renaming refuses it and keeps the tree where it was.
  std::string moving = tree;
  // `moving` follows the tree to where it now is: "renamed" after a rename, still "tree" after a
  // refusal. The steps below are then the same for both kinds of location.
  if (renames(*fs_, folder_)) {
    ASSERT_THAT(fs_->rename(tree, path("renamed")), IsOk());
    EXPECT_FALSE(fs_->exists(tree));
    moving = path("renamed");
  } else {
    EXPECT_THAT(fs_->rename(tree, path("renamed")), FailsWith(ErrorKind::unsupported));
    EXPECT_FALSE(fs_->exists(path("renamed")));
  }
  EXPECT_EQ(read_file(moving + "/deep/leaf.txt"), "leaf");

  // Moving inside a location has to work even where `rename` is refused, so this step has no
  // branch on the capability.
  ASSERT_THAT(fs_->move_within(moving, path("moved"), control), IsOk());
  EXPECT_FALSE(fs_->exists(moving));
  EXPECT_EQ(read_file(path("moved") + "/deep/leaf.txt"), "leaf");
}

TEST_P(ConformanceTest, CleanupRemovesAFolderOfOutput) {
  std::string out = path("out");
  ASSERT_THAT(fs_->create_dir(out), IsOk());
  write_file(out + "/a.txt", "a");
  EXPECT_THAT(fs_->cleanup_output(out), IsOk());
  EXPECT_FALSE(fs_->exists(out));
  // A second clean-up reports that there was nothing to remove, so the caller can tell that from a
  // removal.
  EXPECT_THAT(fs_->cleanup_output(out), FailsWith(ErrorKind::not_found));
}

TEST_P(ConformanceTest, FreeNamesCountCopies) {
  write_file(path("photo.jpg"), "1");
  // The mark goes before the extension. The first copy carries no number and the next one is "copy
  // 2", so "copy 1" does not occur.
  EXPECT_THAT(fs_->free_name(folder_, "photo.jpg"), HasValue(std::string("photo (copy).jpg")));
  write_file(path("photo (copy).jpg"), "2");
  EXPECT_THAT(fs_->free_name(folder_, "photo.jpg"), HasValue(std::string("photo (copy 2).jpg")));
  // A name that is free comes back unchanged, so a caller need not check for a clash first.
  EXPECT_THAT(fs_->free_name(folder_, "new.txt"), HasValue(std::string("new.txt")));
}

// The stream holds the entries of `list_dir`, in any order: the window orders them itself.
TEST_P(ConformanceTest, ListingStreamsEndAfterTheEntries) {
  write_file(path("b"), "b");
  write_file(path("a"), "a");
  make_dir(path("z"));
  auto listed = fs_->list_dir(folder_);
  ASSERT_THAT(listed, IsOk());
  // Sorting puts folders before files and then goes by name, hence z, a, b below although z was
  // made last and is last in the alphabet.
  vfs::sort_listing(*listed);
  std::vector<std::string> names;
  for (const auto& entry : *listed) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "b"}));
  auto stream = fs_->list_dir_stream(folder_);
  ASSERT_THAT(stream, IsOk());
  std::vector<vfs::FileMeta> streamed;
  bool complete = false;
  // The end of the stream is an empty optional, while a failure arrives as an item that holds an
  // error. Both have to be looked at, or a broken listing would pass for a short one.
  while (auto item = (*stream)->next()) {
    ASSERT_THAT(*item, IsOk());
    for (const vfs::FileMeta& entry : (*item)->entries) {
      // A repeat replaces the earlier row of its path.
      auto earlier = std::find_if(streamed.begin(), streamed.end(), [&](const vfs::FileMeta& row) { return row.path == entry.path; });
      // A repeated row overwrites the one with the same path in place; otherwise the entry would
      // stand twice and the comparison with `list_dir` would fail.
      if ((*item)->repeats && earlier != streamed.end()) *earlier = entry;
      else streamed.push_back(entry);
    }
    // Overwritten by each batch, so the check after the loop sees the flag of the last batch: a
    // listing has to end as complete.
    complete = (*item)->complete;
  }
  vfs::sort_listing(streamed);
  EXPECT_EQ(streamed, *listed);
  EXPECT_TRUE(complete);
}

/// An operation tied to a capability, as the capability table promises it.
struct CapabilityRow {
  const char* label;
  // Gets the location and the folder besides the capabilities, because link support and renaming
  // are worked out by asking the location about that folder.
  bool (*offered)(const vfs::Capabilities&, const vfs::Vfs&, const std::string& folder);
  /// Tries the operation on `file`; `spare` is a second file of the same folder, `fresh` a free path.
  std::function<base::Status(vfs::Vfs&, const std::string& file, const std::string& spare, const std::string& fresh)>
      call;
};

// Rows are called only where `offered` is false, so the trash operations here reach no real trash
// as long as a location declares its capabilities correctly.
std::vector<CapabilityRow> capability_rows() {
  return {
      {"trash", [](const vfs::Capabilities& c, const vfs::Vfs&, const std::string&) { return c.trash; },
       [](vfs::Vfs& fs, const std::string& file, const std::string&, const std::string&) { return fs.trash({file}); }},
      {"trash_recoverable", [](const vfs::Capabilities& c, const vfs::Vfs&, const std::string&) { return c.trash; },
       [](vfs::Vfs& fs, const std::string& file, const std::string&, const std::string&) -> base::Status {
         // The record of a success is dropped, as the caller only checks that the call was
         // refused.
         auto record = fs.trash_recoverable(file);
         if (!record) return base::fail(record.error());
         return {};
       }},
      {"trash_recoverable_many",
       [](const vfs::Capabilities& c, const vfs::Vfs&, const std::string&) { return c.trash; },
       [](vfs::Vfs& fs, const std::string& file, const std::string&, const std::string&) -> base::Status {
         // The collective answer never fails as a whole: a refusal is one message and no record.
         vfs::TrashOutcome outcome = fs.trash_recoverable_many({file});
         // Anything but one failure without a record counts as success here. The caller expects
         // `unsupported`, so an outcome that reports two failures, or hands out a record, fails
         // the test.
         if (!outcome.records.empty() || outcome.failures.size() != 1) return {};
         // The kind is supplied here, and only the message comes from the location; the caller
         // then checks that the message is not empty.
         return base::fail(base::ErrorKind::unsupported, outcome.failures.front().message);
       }},
      {"empty_trash", [](const vfs::Capabilities& c, const vfs::Vfs&, const std::string&) { return c.trash; },
       [](vfs::Vfs& fs, const std::string&, const std::string&, const std::string&) { return fs.empty_trash(); }},
      {"restore_from_trash",
       [](const vfs::Capabilities& c, const vfs::Vfs&, const std::string&) { return c.restore_trash; },
       [](vfs::Vfs& fs, const std::string& file, const std::string&, const std::string&) {
         return fs.restore_from_trash({file});
       }},
      {"restore_trashed",
       [](const vfs::Capabilities& c, const vfs::Vfs&, const std::string&) { return c.restore_trash; },
       [](vfs::Vfs& fs, const std::string& file, const std::string&, const std::string&) {
         // The record is put together by hand from the file's path, with its second part left
         // empty. That is enough for a call that is expected to be refused.
         return fs.restore_trashed(vfs::TrashRecovery{file, {}});
       }},
      {"save_replace", [](const vfs::Capabilities& c, const vfs::Vfs&, const std::string&) { return c.replace; },
       [](vfs::Vfs& fs, const std::string& file, const std::string& spare, const std::string&) {
         // The argument order matters: first the prepared file, then the file it takes the place
         // of.
         return fs.save_replace(spare, file);
       }},
      {"replace_file", [](const vfs::Capabilities& c, const vfs::Vfs&, const std::string&) { return c.replace; },
       [](vfs::Vfs& fs, const std::string& file, const std::string&, const std::string&) -> base::Status {
         auto replacement = fs.replace_file(file);
         if (!replacement) return base::fail(std::move(replacement.error()));
         return {};
       }},
      {"set_permissions",
       [](const vfs::Capabilities& c, const vfs::Vfs&, const std::string&) { return c.permissions; },
       [](vfs::Vfs& fs, const std::string& file, const std::string&, const std::string&) {
         return fs.set_permissions(file, 0600);
       }},
      {"create_symlink",
       [](const vfs::Capabilities&, const vfs::Vfs& fs, const std::string& folder) {
         // Link support is no field of the capabilities, so the location is asked directly.
         return fs.can_create_symlinks(folder);
       },
       [](vfs::Vfs& fs, const std::string& file, const std::string&, const std::string& fresh) {
         return fs.create_symlink(file, fresh);
       }},
      {"rename",
       [](const vfs::Capabilities&, const vfs::Vfs& fs, const std::string& folder) { return renames(fs, folder); },
       [](vfs::Vfs& fs, const std::string& file, const std::string&, const std::string& fresh) {
         return fs.rename(file, fresh);
       }},
      {"create_dir", [](const vfs::Capabilities& c, const vfs::Vfs&, const std::string&) { return c.write; },
       [](vfs::Vfs& fs, const std::string&, const std::string&, const std::string& fresh) {
         return fs.create_dir(fresh);
       }},
  };
}

TEST_P(ConformanceTest, CapabilitiesAreHonest) {
  EXPECT_FALSE(fs_->unsupported().empty());
  vfs::Capabilities capabilities = fs_->capabilities(folder_);
  std::string file = path("file.txt");
  std::string spare = path("spare.txt");
  write_file(file, "x");
  write_file(spare, "spare");

  // What a location says it cannot do is refused as unsupported, and changes nothing.
  for (const CapabilityRow& row : capability_rows()) {
    // Offered operations are left out here; those that can be tried without reaching the trash are
    // covered further down.
    if (row.offered(capabilities, *fs_, folder_)) continue;
    SCOPED_TRACE(row.label);
    base::Status status = row.call(*fs_, file, spare, path("fresh"));
    EXPECT_THAT(status, FailsWith(ErrorKind::unsupported));
    // `FailsWith` is only an EXPECT, so the test goes on when the call succeeded by mistake; the
    // error may be read only after this check.
    if (!status) {
      EXPECT_FALSE(status.error().message.empty());
    }
    // A refusal must come before any effect, so both files and the free path are checked after
    // each row. This also gives the next row the same starting state.
    EXPECT_EQ(read_file(file), "x");
    EXPECT_EQ(read_file(spare), "spare");
    EXPECT_FALSE(fs_->exists(path("fresh")));
  }

  // What it says it can do works. Trash and restore are left to the trash's own tests: they would reach
  // the user's real trash.
  if (capabilities.permissions) {
    // Mode 0600 lets only the owner read and write, so the file can still be used by the steps
    // that follow.
    EXPECT_THAT(fs_->set_permissions(file, 0600), IsOk());
  }
  if (capabilities.write) {
    EXPECT_THAT(fs_->create_dir(path("writable")), IsOk());
  }
  if (fs_->can_create_symlinks(folder_)) {
    ASSERT_THAT(fs_->create_symlink(file, path("link")), IsOk());
    // `stat` has to describe the link itself and not the file it leads to, or `is_symlink` would
    // be false.
    auto meta = fs_->stat(path("link"));
    ASSERT_THAT(meta, IsOk());
    EXPECT_TRUE(meta->is_symlink);
    EXPECT_THAT(fs_->read_link(path("link")), HasValue(file));
  }
  // A file replaced in one step: through the replacement that holds the file where the location has one,
  // else from a prepared file.
  if (capabilities.replace) {
    auto replacement = fs_->replace_file(file);
    // Declaring `replace` does not promise this way of replacing. A refusal as `unsupported` is
    // allowed and leads to the second way, by a prepared file.
    if (replacement) {
      // Writes the same five bytes that the spare file holds, so both ways of replacing must end
      // with the content "spare".
      ASSERT_THAT((*replacement)->content->write("spare", 5), HasValue(std::size_t{5}));
      ASSERT_THAT((*replacement)->content->shutdown(), IsOk());
      (*replacement)->content.reset();
      // The new content has to be complete first: it is written, shut down and its writer dropped,
      // and only then put in the file's place.
      ASSERT_THAT((*replacement)->replace(), IsOk());
      replacement->reset();
      EXPECT_EQ(read_file(file), "spare");
    } else {
      EXPECT_THAT(replacement, FailsWith(ErrorKind::unsupported));
      ASSERT_THAT(fs_->save_replace(spare, file), IsOk());
      EXPECT_EQ(read_file(file), "spare");
      // The prepared file is used up by the replacement and must not remain beside the target.
      EXPECT_FALSE(fs_->exists(spare));
    }
  }
}

TEST_P(ConformanceTest, TreeMeasurementCountsWhatIsThere) {
  make_dir(path("a"));
  make_dir(path("a") + "/b");
  write_file(path("a") + "/one", "12345");
  write_file(path("a") + "/b/two", "123");
  runtime::ElasticPool pool;
  // Expected are 5 + 3 = 8 bytes, two files and one folder, measured in full. The folder "b"
  // counts, the measured folder "a" itself does not.
  EXPECT_EQ(fs_->walk(path("a"), pool, {}), (vfs::FolderSize{8, 2, 1, false}));
}

struct HostileName {
  const char* label;
  // Holds the raw bytes of the name, which may include a NUL, so it is a string with a length and
  // not a C string.
  std::string name;
  bool refused_everywhere;
};

std::vector<HostileName> hostile_names() {
  std::string long_accented;
  // Each "é" takes two bytes in UTF-8, so this name has 128 characters but 256 bytes. A limit
  // counted in characters would let it through.
  for (int i = 0; i < 128; ++i) long_accented += "\xC3\xA9";  // 256 bytes of "é"
  // The name with the NUL is built with an explicit length of 3; from the bare literal the string
  // would end after "a". The names of 256 and 255 bytes stand on the two sides of the length
  // limit.
  return {
      {"empty", "", true},
      {"dot", ".", true},
      {"dot dot", "..", true},
      {"slash", "a/b", true},
      {"nul", std::string("a\0b", 3), true},
      {"256 bytes", long_accented, true},
      {"255 bytes", std::string(255, 'n'), false},
      {"newline", "line\nbreak", false},
      {"leading space", " lead", false},
      {"trailing space", "trail ", false},
      {"leading dot", ".hidden", false},
      {"trailing dot", "trail.", false},
      {"backslash", "back\\slash", false},
      {"colon", "a:b", false},
      {"percent sequence", "%2F", false},
      {"device name", "CON", false},
      {"replacement character", "\xEF\xBF\xBD", false},
      {"quote and star", "say \"hi\" *", false},
  };
}

TEST_P(ConformanceTest, HostileNamesRoundTripOrAreRefusedClearly) {
  for (const HostileName& row : hostile_names()) {
    SCOPED_TRACE(row.label);
    auto joined = fs_->join(folder_, row.name);
    // A target lists the further names it refuses by their label here, not by the name itself.
    bool refused = row.refused_everywhere || GetParam().refused_names.count(row.label) != 0;
    if (refused) {
      // The refusal has to come from `join`, before a path exists that another call could misread;
      // "a/b", for example, would otherwise reach into a subfolder.
      ASSERT_FALSE(joined.has_value()) << "accepted a name that must be refused";
      EXPECT_FALSE(joined.error().message.empty());
      continue;
    }
    ASSERT_THAT(joined, IsOk());
    write_file(*joined, row.label);
    // The folder must hold this one name and nothing else, byte for byte, so a name that was
    // changed on the way is noticed. It works because each round deletes its file at the end.
    EXPECT_EQ(names_in(*fs_, folder_), std::vector<std::string>{row.name});
    EXPECT_THAT(fs_->file_name(*joined), HasValue(row.name));
    EXPECT_EQ(read_file(*joined), row.label);
    EXPECT_THAT(fs_->delete_entry(*joined, vfs::FolderDelete::only_if_empty), IsOk());
  }
}

// Names that are not valid UTF-8 may be shown alike (see support/look_alike_names.h). Whatever the location
// keeps of them, every listed item is a row of its own, and every way of reaching a row by its path reaches
// that row's own item or is refused; it never reaches another item. Write operations join this table as
// locations offer them.
TEST_P(ConformanceTest, LookAlikeNamesNeverReachAnotherItem) {
  std::vector<testing_support::LookAlikeItem> items = testing_support::look_alike_items();
  // Real names first: a name shown for an item that exists already is refused where the location checks.
  std::stable_partition(items.begin(), items.end(), [](const auto& item) { return base::is_valid_utf8(item.name); });
  // Only items that were really written are expected later; a location may refuse some of the
  // names.
  std::set<std::string> kept;  // the raw names the location took
  for (const auto& item : items) {
    SCOPED_TRACE(item.content);
    auto joined = fs_->join(folder_, item.name);
    // A name may be turned down at the join or when the writer is opened. Neither is a failure,
    // but the second must come with a message.
    if (!joined) continue;
    auto writer = fs_->open_write(*joined);
    if (!writer) {
      EXPECT_FALSE(writer.error().message.empty());
      continue;
    }
    ASSERT_THAT(write_all(**writer, item.content), IsOk());
    ASSERT_THAT((*writer)->shutdown(), IsOk());
    kept.insert(item.name);
  }

  auto listed = fs_->list_dir(folder_);
  ASSERT_THAT(listed, IsOk());
  std::vector<vfs::FileMeta> streamed;
  auto stream = fs_->list_dir_stream(folder_);
  ASSERT_THAT(stream, IsOk());
  while (auto item = (*stream)->next()) {
    ASSERT_THAT(*item, IsOk());
    // Rows sent again are left out, so an entry that the stream repeats is counted once.
    if (!(*item)->repeats) streamed.insert(streamed.end(), (*item)->entries.begin(), (*item)->entries.end());
  }
  auto sizes = [](const std::vector<vfs::FileMeta>& rows) {
    // Sizes stand in for identity, because names and paths may look alike while
    // `look_alike_item_of_size` finds an item by its size alone. A multiset keeps duplicates, so
    // one item listed twice in place of another is noticed.
    std::multiset<std::uint64_t> found;
    for (const vfs::FileMeta& row : rows) found.insert(row.size);
    return found;
  };
  std::multiset<std::uint64_t> expected;
  for (const auto& item : items) {
    if (kept.count(item.name) != 0) expected.insert(item.content.size());
  }
  EXPECT_EQ(sizes(*listed), expected);
  EXPECT_EQ(sizes(streamed), expected);

  std::map<std::string, int> rows_of_path;
  // Counts how many rows share a path; a count above one means that the path alone cannot tell
  // which item is meant.
  for (const vfs::FileMeta& row : *listed) ++rows_of_path[row.path];
  const std::string fresh = path("reached");
  vfs::OperationControl control;
  runtime::ElasticPool pool;
  // What one way of reaching a row found: a size, and the bytes where it reads them.
  struct Reached {
    std::uint64_t size = 0;
    std::optional<std::string> content;
  };
  using Reach = std::function<base::Result<Reached>(const std::string& row)>;
  // Goes through `read_file`, which records a test failure when the file cannot be opened. The
  // ways below therefore call this only after their own operation has succeeded.
  auto content_at = [&](const std::string& where) {
    std::string content = read_file(where);
    return Reached{content.size(), content};
  };
  const std::pair<const char*, Reach> ways[] = {
      {"stat", [&](const std::string& row) -> base::Result<Reached> {
         auto meta = fs_->stat(row);
         if (!meta) return base::fail(meta.error());
         return Reached{meta->size, {}};
       }},
      {"try_stat", [&](const std::string& row) -> base::Result<Reached> {
         auto meta = fs_->try_stat(row);
         if (!meta) return base::fail(meta.error());
         // An item that was listed but is now reported missing becomes `not_found`, a kind that
         // the loop below does not accept as a refusal.
         if (!*meta) return base::fail(ErrorKind::not_found, "the row's item is missing");
         return Reached{(*meta)->size, {}};
       }},
      {"file_metadata", [&](const std::string& row) -> base::Result<Reached> {
         auto size = fs_->file_metadata(row);
         if (!size) return base::fail(size.error());
         return Reached{*size, {}};
       }},
      {"walk", [&](const std::string& row) -> base::Result<Reached> {
         vfs::FolderSize size = fs_->walk(row, pool, {});
         // `walk` returns no error, only a mark that it measured in part. That is turned into
         // `invalid_input`, so the loop treats it like a refusal of an ambiguous path.
         if (size.partial) return base::fail(ErrorKind::invalid_input, "measured in part");
         return Reached{size.bytes, {}};
       }},
      {"open_read", [&](const std::string& row) -> base::Result<Reached> {
         // Opened once just to learn whether the row is refused, since a refusal is allowed here
         // and must not be recorded as a failure by `read_file`.
         auto reader = fs_->open_read(row);
         if (!reader) return base::fail(reader.error());
         return content_at(row);
       }},
      {"copy_within", [&](const std::string& row) -> base::Result<Reached> {
         if (auto copied = fs_->copy_within(row, fresh, control); !copied) return base::fail(copied.error());
         Reached reached = content_at(fresh);
         // Removes the copy, so that `fresh` is free again for the next way and the final listing
         // holds the original items only.
         EXPECT_THAT(fs_->delete_entry(fresh, vfs::FolderDelete::only_if_empty), IsOk());
         return reached;
       }},
      {"rename", [&](const std::string& row) -> base::Result<Reached> {
         if (auto renamed = fs_->rename(row, fresh); !renamed) return base::fail(renamed.error());
         Reached reached = content_at(fresh);
         // Renamed back to the row's path: the ways run one after another on the same row and each
         // needs the item in its place.
         EXPECT_THAT(fs_->rename(fresh, row), IsOk());
         return reached;
       }},
      {"move_within", [&](const std::string& row) -> base::Result<Reached> {
         if (auto moved = fs_->move_within(row, fresh, control); !moved) return base::fail(moved.error());
         Reached reached = content_at(fresh);
         // Moved back for the same reason; this also checks that the row's path can be used as a
         // target.
         EXPECT_THAT(fs_->move_within(fresh, row, control), IsOk());
         return reached;
       }},
  };
  for (const vfs::FileMeta& row : *listed) {
    const testing_support::LookAlikeItem* own = testing_support::look_alike_item_of_size(row.size);
    ASSERT_NE(own, nullptr) << "a row with the size of no item";
    SCOPED_TRACE(own->content);
    // A row that no other row shows alike, under its item's real name, is reached by whatever is offered.
    const bool must_reach = rows_of_path[row.path] == 1 && kept.count(row.name) != 0;
    for (const auto& [label, reach] : ways) {
      SCOPED_TRACE(label);
      base::Result<Reached> reached = reach(row.path);
      if (!reached) {
        const ErrorKind kind = reached.error().kind;
        // `unsupported` is fine for each row, since the operation may not be offered.
        // `invalid_input` is accepted only for rows that need not be reachable; other kinds of
        // error are failures.
        EXPECT_TRUE(kind == ErrorKind::unsupported || (kind == ErrorKind::invalid_input && !must_reach))
            << reached.error().message;
        continue;
      }
      // Reaching an item of another size means that the path led to the wrong one. Where the way
      // also read the bytes, they are compared as well.
      EXPECT_EQ(reached->size, own->content.size()) << "reached another item";
      if (reached->content) {
        EXPECT_EQ(*reached->content, own->content);
      }
    }
  }
  auto after = fs_->list_dir(folder_);
  ASSERT_THAT(after, IsOk());
  // After all the copies, renames and moves the same set of sizes must remain, so no item was
  // lost, overwritten or left as an extra.
  EXPECT_EQ(sizes(*after), expected);
}

/// An attempt to create something at a path that is already taken.
struct ClaimOfATakenPath {
  const char* label;
  bool needs_links;  ///< a location that makes no links refuses this as unsupported instead
  // A plain function pointer: the table's lambdas capture nothing and get what they need as
  // arguments, which lets the table be static.
  base::Status (*attempt)(vfs::Vfs& fs, const std::string& source, const std::string& target);
};

TEST_P(ConformanceTest, AnExistingTargetStaysByteIdentical) {
  // The transfer copy is tried with both loss policies: permission to lose details is no
  // permission to replace an existing target.
  static const ClaimOfATakenPath kClaims[] = {
      {"create_symlink", true,
       [](vfs::Vfs& fs, const std::string& source, const std::string& target) {
         return fs.create_symlink(source, target);
       }},
      {"create_file with a template", false,
       [](vfs::Vfs& fs, const std::string& source, const std::string& target) {
         return fs.create_file(target, source);
       }},
      {"copy_entries", false,
       [](vfs::Vfs& fs, const std::string& source, const std::string& target) {
         vfs::OperationControl control;
         return fs.copy_entries(source, target, control, vfs::LossPolicy::refuse);
       }},
      {"copy_entries allowing loss", false,
       [](vfs::Vfs& fs, const std::string& source, const std::string& target) {
         vfs::OperationControl control;
         return fs.copy_entries(source, target, control, vfs::LossPolicy::allow);
       }},
      {"open_write_for_transfer", false,
       [](vfs::Vfs& fs, const std::string&, const std::string& target) {
         return status_of(fs.open_write_for_transfer(target));
       }},
  };
  std::string source = path("source.txt");
  std::string file = path("target.txt");
  std::string folder = path("target-folder");
  write_file(source, "the source");
  write_file(file, "the original");
  ASSERT_THAT(fs_->create_dir(folder), IsOk());
  write_file(folder + "/inner.txt", "inside");
  bool links = fs_->can_create_symlinks(folder_);

  // Run once against a file and once against a folder, because a location may take different paths
  // for the two and could, for instance, put the source into the folder.
  for (const std::string& target : {file, folder}) {
    for (const ClaimOfATakenPath& claim : kClaims) {
      SCOPED_TRACE(std::string(claim.label) + " onto " + target);
      // Where links are not offered, `unsupported` is expected for the link claim whether or not
      // the target is taken.
      EXPECT_THAT(claim.attempt(*fs_, source, target),
                  FailsWith(claim.needs_links && !links ? ErrorKind::unsupported : ErrorKind::already_exists));
      auto meta = fs_->stat(target);
      ASSERT_THAT(meta, IsOk());
      EXPECT_FALSE(meta->is_symlink);
      // Checked after each claim, so the trace names the one that turned the target into another
      // kind of item.
      EXPECT_EQ(meta->is_dir, target == folder);
    }
  }
  EXPECT_EQ(read_file(file), "the original");
  EXPECT_EQ(read_file(source), "the source");
  EXPECT_EQ(names_in(*fs_, folder), std::vector<std::string>{"inner.txt"});
  EXPECT_EQ(read_file(folder + "/inner.txt"), "inside");
  // The full list of names shows that no claim left a temporary or renamed item behind. It is
  // sorted because the order of a listing is not part of the contract.
  EXPECT_EQ(sorted(names_in(*fs_, folder_)), (std::vector<std::string>{"source.txt", "target-folder", "target.txt"}));

  // A file that appears at the path while a writer is open there is not replaced by that writer either:
  // one of the two is refused, whichever claims the path second.
  std::string raced = path("raced.txt");
  auto writer = fs_->open_write_for_transfer(raced);
  ASSERT_THAT(writer, IsOk());
  ASSERT_THAT(write_all(*writer->stream, "from the writer"), IsOk());
  // The second claim is made while the writer is open and already has its bytes, so the path is
  // contested at the latest moment before the shut-down.
  base::Status created = fs_->create_file(raced, source);
  // The shut-down is called whatever happened to the creation; which of the two must have failed
  // is decided below.
  base::Status shut = writer->stream->shutdown();
  writer->stream.reset();
  // If the location takes the path only at the shut-down, the created file wins and the shut-down
  // fails. If it took the path at opening, the creation fails and the writer's bytes stay.
  if (created) {
    EXPECT_THAT(shut, FailsWith(ErrorKind::already_exists));
    EXPECT_EQ(read_file(raced), "the source");
  } else {
    EXPECT_THAT(created, FailsWith(ErrorKind::already_exists));
    EXPECT_THAT(shut, IsOk());
    EXPECT_EQ(read_file(raced), "from the writer");
  }
}

/// How a write through a copy's writer ends in failure.
struct FailedWrite {
  const char* label;
  bool write_fails;        ///< the destination stops taking bytes after the first 1000
  bool session_lost;       ///< then the connection is gone, so the shut-down fails too
  bool shut_down;          ///< the writer is shut down before it is dropped
};

TEST_P(ConformanceTest, AFailedTransferWriteLeavesNothing) {
  static const FailedWrite kFailures[] = {
      {"dropped without its shut-down", false, false, false},
      {"shut down after a failed write", true, false, true},
      {"failed write and failed shut-down", true, true, true},
  };
  std::string content = pattern(100'000);
  int index = 0;
  for (const FailedWrite& failure : kFailures) {
    SCOPED_TRACE(failure.label);
    // The wrapper only injects the failure; the writer underneath is the location's own.
    auto faulty = std::make_shared<FaultFs>(setup_.location);
    if (failure.write_fails) faulty->fail_writes_after(1000);
    // Names run from "out-1" to "out-3", so a leftover of one failure cannot get in the way of the
    // next.
    std::string file = path("out-" + std::to_string(++index));
    auto writer = faulty->open_write_for_transfer(file);
    ASSERT_THAT(writer, IsOk());
    base::Status written = write_all(*writer->stream, content);
    if (failure.write_fails) {
      EXPECT_THAT(written, FailsWith(ErrorKind::unreachable));
    } else {
      EXPECT_THAT(written, IsOk());
    }
    // The connection is dropped only after the write, so the writer was opened normally and has to
    // cope with the loss at its shut-down.
    if (failure.session_lost) faulty->drop_session();
    bool shut = false;
    if (failure.shut_down) shut = writer->stream->shutdown().has_value();
    // True only in the second row: there the writing failed but the connection remains, so the
    // shut-down succeeds and may leave a cut-off file. The first row has no shut-down and the
    // third one fails.
    EXPECT_EQ(shut, failure.shut_down && !failure.session_lost);
    writer->stream.reset();

    // The copy's rule: output may exist where the location shows files while they are written, or once a
    // shut-down succeeded; only then does the caller clean up. Everywhere else nothing may be left.
    bool may_have_output = !fs_->writes_appear_on_shutdown() || shut;
    if (may_have_output && fs_->exists(file)) {
      EXPECT_THAT(fs_->cleanup_output(file), IsOk());
    }
    EXPECT_FALSE(fs_->exists(file));
    EXPECT_TRUE(names_in(*fs_, folder_).empty());
  }
}

TEST_P(ConformanceTest, TransferStreamsCarryTheBytes) {
  std::string file = path("carried.bin");
  std::string content = pattern(200'000);
  auto writer = fs_->open_write_for_transfer(file);
  ASSERT_THAT(writer, IsOk());
  ASSERT_THAT(write_all(*writer->stream, content), IsOk());
  ASSERT_THAT(writer->stream->shutdown(), IsOk());
  writer->stream.reset();
  // The flags are optional; where a writer has them, a transfer that ended normally must not be
  // marked as cancelled.
  if (writer->flags) {
    EXPECT_FALSE(writer->flags->cancelled.load());
  }

  auto reader = fs_->open_read_for_transfer(file);
  ASSERT_THAT(reader, IsOk());
  std::string read_back;
  // With 65,536 bytes at a time the 200,000 bytes take at least four reads, so the joins between
  // reads are covered.
  std::vector<char> buffer(65'536);
  for (;;) {
    auto count = reader->stream->read(buffer.data(), buffer.size());
    ASSERT_THAT(count, IsOk());
    if (*count == 0) break;
    read_back.append(buffer.data(), *count);
  }
  EXPECT_EQ(read_back, content);
  // The size is compared only if the location says that it knows the path; otherwise the bytes
  // read back above are the whole check.
  if (fs_->path_is_known(file)) {
    EXPECT_THAT(fs_->file_metadata(file), HasValue(std::uint64_t{content.size()}));
  }
}

/// A read of an entry that is not there.
struct MissingRead {
  const char* label;
  // The calls return different types, so the rows reduce them with `status_of` to the one status
  // this pointer yields.
  base::Status (*read)(vfs::Vfs& fs, const std::string& missing);
};

TEST_P(ConformanceTest, AMissingSourceIsNotFound) {
  static const MissingRead kReads[] = {
      {"details", [](vfs::Vfs& fs, const std::string& missing) { return status_of(fs.details(missing)); }},
      {"read_link", [](vfs::Vfs& fs, const std::string& missing) { return status_of(fs.read_link(missing)); }},
      {"list_dir_for_walk",
       [](vfs::Vfs& fs, const std::string& missing) { return status_of(fs.list_dir_for_walk(missing)); }},
      {"list_dir_with_usage",
       [](vfs::Vfs& fs, const std::string& missing) { return status_of(fs.list_dir_with_usage(missing)); }},
      {"list_names", [](vfs::Vfs& fs, const std::string& missing) { return status_of(fs.list_names(missing)); }},
      {"is_folder", [](vfs::Vfs& fs, const std::string& missing) { return status_of(fs.is_folder(missing)); }},
  };
  write_file(path("file.txt"), "x");
  bool links = fs_->can_create_symlinks(folder_);
  // Three ways of not being there: a missing name, a child of a missing folder and a child of a
  // file. POSIX systems report the last with an error of its own, and it too must come out as
  // `not_found`.
  for (const std::string& missing : {path("missing"), path("missing") + "/child", path("file.txt") + "/child"}) {
    for (const MissingRead& row : kReads) {
      SCOPED_TRACE(std::string(row.label) + " of " + missing);
      base::Status status = row.read(*fs_, missing);
      // A location that makes no links may have no link reading at all.
      if (std::string_view(row.label) == "read_link" && !links && !status &&
          status.error().kind == ErrorKind::unsupported) {
        continue;
      }
      EXPECT_THAT(status, FailsWith(ErrorKind::not_found));
    }
  }
  EXPECT_EQ(names_in(*fs_, folder_), std::vector<std::string>{"file.txt"});
}

// The kind alone agrees with the whole entry, links to folders and links that lead nowhere included.
TEST_P(ConformanceTest, IsFolderAgreesWithStat) {
  make_dir(path("folder"));
  write_file(path("file.txt"), "x");
  std::vector<std::string> items{path("folder"), path("file.txt")};
  if (fs_->can_create_symlinks(folder_)) {
    ASSERT_THAT(fs_->create_symlink(path("folder"), path("to-folder")), IsOk());
    ASSERT_THAT(fs_->create_symlink(path("file.txt"), path("to-file")), IsOk());
    // Making a link must not require that its target exists, otherwise the dangling case could not
    // be set up.
    ASSERT_THAT(fs_->create_symlink(path("missing"), path("dangling")), IsOk());
    items.insert(items.end(), {path("to-folder"), path("to-file"), path("dangling")});
  }
  for (const std::string& item : items) {
    SCOPED_TRACE(item);
    auto meta = fs_->stat(item);
    auto folder = fs_->is_folder(item);
    // `stat` sets what is expected: where it succeeds the kinds must match, and where it fails
    // `is_folder` must fail with the same kind of error.
    if (meta) {
      EXPECT_THAT(folder, HasValue(meta->is_dir));
    } else {
      EXPECT_THAT(folder, FailsWith(meta.error().kind));
    }
  }
  // The loop only compares two answers with each other. These two lines pin the real values, so
  // both being wrong in the same way does not pass.
  EXPECT_THAT(fs_->is_folder(path("folder")), HasValue(true));
  EXPECT_THAT(fs_->is_folder(path("file.txt")), HasValue(false));
}

/// A creation from a source that is not there.
struct CreationFromMissing {
  const char* label;
  base::Status (*create)(vfs::Vfs& fs, const std::string& missing, const std::string& target);
};

TEST_P(ConformanceTest, AMissingSourceCreatesNothing) {
  static const CreationFromMissing kCreations[] = {
      {"copy_entries",
       [](vfs::Vfs& fs, const std::string& missing, const std::string& target) {
         vfs::OperationControl control;
         return fs.copy_entries(missing, target, control, vfs::LossPolicy::refuse);
       }},
      {"copy_entries allowing loss",
       [](vfs::Vfs& fs, const std::string& missing, const std::string& target) {
         vfs::OperationControl control;
         return fs.copy_entries(missing, target, control, vfs::LossPolicy::allow);
       }},
      {"create_file with a missing template",
       [](vfs::Vfs& fs, const std::string& missing, const std::string& target) {
         return fs.create_file(target, missing);
       }},
  };
  for (const CreationFromMissing& row : kCreations) {
    SCOPED_TRACE(row.label);
    // Both arguments are fresh paths in an empty folder, so the missing source is the only reason
    // to fail, under either loss policy.
    EXPECT_THAT(row.create(*fs_, path("missing"), path("target")), FailsWith(ErrorKind::not_found));
    EXPECT_FALSE(fs_->exists(path("target")));
    // Looks at the whole folder, which also shows a half-made item under a temporary name and
    // leaves the next row an empty folder.
    EXPECT_TRUE(names_in(*fs_, folder_).empty());
  }
}

TEST_P(ConformanceTest, NamesAndNavigationAgree) {
  auto home = fs_->home();
  ASSERT_THAT(home, IsOk());
  auto home_meta = fs_->stat(*home);
  ASSERT_THAT(home_meta, IsOk());
  EXPECT_TRUE(home_meta->is_dir);

  make_dir(path("child"));
  // The location's own form of a path may differ from the joined one, so the comparisons below use
  // the resolved folder and child.
  auto folder = fs_->resolve(folder_);
  ASSERT_THAT(folder, IsOk());
  auto child = fs_->resolve(path("child"));
  ASSERT_THAT(child, IsOk());
  // Resolving a resolved path must change nothing, otherwise two resolved paths could not be
  // compared as text.
  EXPECT_THAT(fs_->resolve(*child), HasValue(*child));
  EXPECT_THAT(fs_->parent(*child), HasValue(std::optional<std::string>(*folder)));
  EXPECT_THAT(fs_->file_name(*child), HasValue(std::string("child")));
  EXPECT_EQ(fs_->display_name(*child), "child");

  std::vector<vfs::Crumb> trail = fs_->breadcrumbs(*child);
  ASSERT_FALSE(trail.empty());
  EXPECT_EQ(trail.back().path, *child);
  EXPECT_EQ(trail.back().name, "child");
  EXPECT_EQ(fs_->breadcrumb_parent(*child), std::optional<std::string>(*folder));

  EXPECT_TRUE(fs_->is_same_or_inside(*child, *folder));
  EXPECT_TRUE(fs_->is_same_or_inside(*folder, *folder));
  EXPECT_FALSE(fs_->is_same_or_inside(*folder, *child));
  // "childish" begins with the text "child" but is its sibling, so a comparison of bare prefixes
  // without regard to the separator would fail here.
  EXPECT_FALSE(fs_->is_same_or_inside(*folder + "/childish", *child));

  // Going up ends at the top, every step holding the one below it.
  std::string current = *child;
  int steps = 0;
  for (;;) {
    auto up = fs_->parent(current);
    ASSERT_THAT(up, IsOk());
    if (!*up) break;
    EXPECT_TRUE(fs_->is_same_or_inside(current, **up)) << current << " in " << **up;
    // Stops at a parent that is the path itself, which would keep the loop in one place.
    ASSERT_NE(**up, current);
    current = **up;
    // Ends the test if the parents go round in a circle of several paths, which the check against
    // the current path alone would not see.
    ASSERT_LT(++steps, 4096) << "the parents never reach the top";
  }
}

TEST_P(ConformanceTest, EveryListingShowsTheSameEntries) {
  write_file(path("a.txt"), "12345");
  make_dir(path("sub"));
  // A file inside the subfolder: a listing that went down a level would return three entries
  // instead of two.
  write_file(path("sub") + "/inner", "x");

  auto listed = fs_->list_dir(folder_);
  ASSERT_THAT(listed, IsOk());
  auto for_walk = fs_->list_dir_for_walk(folder_);
  ASSERT_THAT(for_walk, IsOk());
  auto usage = fs_->list_dir_with_usage(folder_);
  ASSERT_THAT(usage, IsOk());

  auto by_name = [](std::vector<vfs::FileMeta> entries) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
  };
  std::vector<vfs::FileMeta> usage_entries;
  // The usage listing wraps each entry in a row with more data; only the entry is taken out, so
  // the three listings can be compared alike.
  for (const vfs::UsageRow& row : usage->rows) usage_entries.push_back(row.meta);
  // The listings promise no order, so each is sorted by name first; after that "a.txt" is at index
  // 0 and "sub" at index 1.
  for (const auto& entries : {by_name(*listed), by_name(*for_walk), by_name(usage_entries)}) {
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "a.txt");
    EXPECT_EQ(entries[0].path, path("a.txt"));
    EXPECT_FALSE(entries[0].is_dir);
    EXPECT_EQ(entries[0].size, 5u);
    EXPECT_EQ(entries[1].name, "sub");
    EXPECT_EQ(entries[1].path, path("sub"));
    EXPECT_TRUE(entries[1].is_dir);
  }
}

TEST_P(ConformanceTest, NamesListingsAgreeWithTheFullListing) {
  write_file(path("a.txt"), "12345");
  write_file(path(".hidden"), "h");
  make_dir(path("sub"));
  write_file(path("sub") + "/inner", "x");
  if (fs_->can_create_symlinks(folder_)) {
    // The targets are relative names, which are read from the folder that holds the link, so they
    // lead to the items made above.
    ASSERT_THAT(fs_->create_symlink("sub", path("to_sub")), IsOk());
    ASSERT_THAT(fs_->create_symlink("a.txt", path("to_file")), IsOk());
    ASSERT_THAT(fs_->create_symlink("nowhere", path("dangling")), IsOk());
  }

  auto listed = fs_->list_dir(folder_);
  ASSERT_THAT(listed, IsOk());
  auto names = fs_->list_names(folder_);
  ASSERT_THAT(names, IsOk());
  // What a names listing carries, taken from the full listing; the names listing carries nothing else.
  auto names_only = [](std::vector<vfs::FileMeta> entries) {
    for (vfs::FileMeta& entry : entries) {
      // Starts from an empty entry and copies five fields, so whatever else the full listing
      // filled in falls back to its default before the comparison.
      vfs::FileMeta kept;
      kept.name = entry.name;
      kept.path = entry.path;
      kept.is_dir = entry.is_dir;
      kept.is_symlink = entry.is_symlink;
      kept.hidden = entry.hidden;
      entry = kept;
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return entries;
  };
  EXPECT_EQ(names_only(*names), names_only(*listed));
  for (const vfs::FileMeta& entry : *names) {
    // The comparison above strips the other fields from both sides, so that the names listing
    // really leaves them unset has to be checked here.
    EXPECT_EQ(entry.size, 0u) << entry.name;
    EXPECT_FALSE(entry.modified || entry.mode || entry.child_count || entry.version_tag) << entry.name;
  }

  // A filter is asked about every entry, with its kinds and before its path is made, and keeps its choice.
  std::vector<vfs::FileMeta> asked;
  // The filter records each entry it is shown before it decides, so the checks below can count the
  // questions and look at what an entry held at that time.
  auto folders = fs_->list_names(folder_, [&asked](const vfs::FileMeta& entry) {
    asked.push_back(entry);
    return entry.is_dir && !entry.hidden;
  });
  ASSERT_THAT(folders, IsOk());
  std::vector<vfs::FileMeta> expected;
  for (const vfs::FileMeta& entry : names_only(*listed)) {
    // Applies the filter's own condition to the full listing, so links are judged by the kinds the
    // location reports for them.
    if (entry.is_dir && !entry.hidden) expected.push_back(entry);
  }
  EXPECT_EQ(names_only(*folders), expected);
  // As many questions as entries: none was dropped before the filter saw it, and none was asked
  // about twice.
  EXPECT_EQ(asked.size(), listed->size());
  for (const vfs::FileMeta& entry : asked) EXPECT_EQ(entry.path, "") << entry.name;
}

TEST_P(ConformanceTest, MoveSourcesAreRemovedOnlyAsAsked) {
  std::string file = path("file.txt");
  std::string tree = path("tree");
  write_file(file, "x");
  ASSERT_THAT(fs_->create_dir(tree), IsOk());
  write_file(tree + "/inner", "y");

  // Taken before the removal, as a move does; `remove_moved_sources` needs the snapshots to know
  // what it may remove.
  auto tree_snapshots = fs_->snapshot_sources(tree);
  ASSERT_THAT(tree_snapshots, IsOk());
  EXPECT_THAT(fs_->remove_moved_sources(tree, vfs::FolderDelete::only_if_empty, *tree_snapshots),
              FailsWith(ErrorKind::not_empty));
  EXPECT_EQ(read_file(tree + "/inner"), "y");
  // The same snapshots are used again, which is right because the refused removal before changed
  // nothing.
  EXPECT_THAT(fs_->remove_moved_sources(tree, vfs::FolderDelete::with_contents, *tree_snapshots), IsOk());
  EXPECT_FALSE(fs_->exists(tree));

  auto file_snapshots = fs_->snapshot_sources(file);
  ASSERT_THAT(file_snapshots, IsOk());
  EXPECT_THAT(fs_->remove_moved_sources(file, vfs::FolderDelete::only_if_empty, *file_snapshots), IsOk());
  // The file is already gone, and old snapshots must not turn that into a success.
  EXPECT_THAT(fs_->remove_moved_sources(file, vfs::FolderDelete::only_if_empty, *file_snapshots),
              FailsWith(ErrorKind::not_found));
  EXPECT_TRUE(names_in(*fs_, folder_).empty());
}

TEST_P(ConformanceTest, LocationServicesAnswerSanely) {
  std::string file = path("file.txt");
  write_file(file, "x");
  EXPECT_THAT(fs_->details(file), IsOk());

  vfs::LocationLimits limits = fs_->limits(folder_);
  // The limits say how much may run at the same time; zero would leave no room for even one task.
  EXPECT_GE(limits.walk_concurrency, 1u);
  EXPECT_GE(limits.candidate_concurrency, 1u);
  EXPECT_FALSE(fs_->skip_in_walks(folder_));

  // A folder nobody watches has no known changes, before and after a clear.
  fs_->watch_folders({});
  // An unwatched folder gives no answer at all, which differs from a watched folder whose set of
  // changes is empty. Clearing must not turn the one into the other.
  EXPECT_EQ(fs_->take_changes(folder_), std::nullopt);
  fs_->clear_changes(folder_);
  EXPECT_EQ(fs_->take_changes(folder_), std::nullopt);

  // A location may have no space figures; only when it gives them does free space have to fit into
  // the total.
  if (std::optional<vfs::SpaceUsage> space = fs_->space_usage(folder_)) {
    EXPECT_LE(space->free, space->total);
  }
  for (const vfs::Place& place : fs_->places()) EXPECT_FALSE(place.path.empty()) << place.name;
  for (const vfs::Volume& volume : fs_->volumes()) EXPECT_LE(volume.free, volume.total) << volume.path;
}

TEST_P(ConformanceTest, ServerSearchesStayInsideTheirRootAndEnd) {
  write_file(path("a.txt"), "needle\n");
  make_dir(path("sub"));
  write_file(path("sub") + "/b.txt", "needle\n");

  // A location that cannot search on its own host answers none; one that can must stay below the root.
  vfs::HostSearchOptions options;
  options.recursive = true;
  // The stream is empty where the host offers no search of its own, and the block is then skipped
  // without a failure.
  if (vfs::HostSearchStream found = fs_->remote_find(folder_, options)) {
    std::set<std::string> names;
    while (auto item = found->next()) {
      for (const vfs::ScanCandidate& candidate : item->candidates) {
        EXPECT_TRUE(fs_->is_same_or_inside(candidate.file.path, folder_)) << candidate.file.path;
        names.insert(candidate.file.name);
      }
    }
    // Names are gathered in a set, so a candidate reported twice does no harm; required is only
    // that the file directly in the folder was found.
    EXPECT_EQ(names.count("a.txt"), 1u);
  }
  if (std::optional<vfs::HostGrep> grep = fs_->remote_grep(folder_, vfs::HostGrepRequest{"needle"})) {
    ASSERT_TRUE(grep->input && grep->hits);
    // Only one of the two files that contain "needle" is sent, so the single hit expected below
    // shows that the search reads the files it is given and not the whole tree.
    EXPECT_TRUE(grep->input->send(path("a.txt")));
    // Closing the input tells the search that no more files will come. Without it, the loop over
    // the hits could wait for an end that does not arrive.
    grep->input->close();
    int hits = 0;
    while (auto hit = grep->hits->next()) {
      ++hits;
      EXPECT_TRUE(fs_->is_same_or_inside(hit->path, folder_)) << hit->path;
    }
    EXPECT_EQ(hits, 1);
  }
}

}  // namespace vfs_testing
