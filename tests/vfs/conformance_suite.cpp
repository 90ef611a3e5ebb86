#include "vfs/conformance_suite.h"

#include <random>
#include <string_view>
#include <vector>

#include "support/matchers.h"
#include "vfs/operation_control.h"

namespace vfs_testing {
namespace {

using base::ErrorKind;
using testing_support::FailsWith;
using testing_support::HasValue;
using testing_support::IsOk;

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
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return content;
}

std::vector<std::string> names_in(vfs::Vfs& fs, const std::string& folder) {
  std::vector<std::string> names;
  auto listed = fs.list_dir(folder);
  if (listed) {
    for (const auto& entry : *listed) names.push_back(entry.name);
  }
  return names;
}

}  // namespace

std::string conformance_target_name(const ::testing::TestParamInfo<ConformanceTarget>& info) {
  return info.param.name;
}

void ConformanceTest::SetUp() {
  std::string case_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  case_name = case_name.substr(0, case_name.find('/'));
  if (GetParam().excused_cases.count(case_name) != 0) GTEST_SKIP() << "documented exception of this backend";
  setup_ = GetParam().open();
  fs_ = setup_.location.get();
  auto folder = fs_->join(setup_.root, "conformance-" + random_suffix());
  ASSERT_THAT(folder, IsOk());
  folder_ = *folder;
  ASSERT_THAT(fs_->create_dir(folder_), IsOk());
}

std::string ConformanceTest::path(const std::string& name) const {
  auto joined = fs_->join(folder_, name);
  EXPECT_THAT(joined, IsOk());
  return joined ? *joined : std::string();
}

void ConformanceTest::write_file(const std::string& file, const std::string& content) {
  auto writer = fs_->open_write(file);
  ASSERT_THAT(writer, IsOk());
  std::size_t offset = 0;
  while (offset < content.size()) {
    auto written = (*writer)->write(content.data() + offset, content.size() - offset);
    ASSERT_THAT(written, IsOk());
    ASSERT_GT(*written, 0u);
    offset += *written;
  }
  ASSERT_THAT((*writer)->shutdown(), IsOk());
}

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
  EXPECT_THAT(fs_->create_dir(folder), FailsWith(ErrorKind::already_exists));
  EXPECT_THAT(fs_->create_dir(path("missing") + "/child"), FailsWith(ErrorKind::not_found));

  auto meta = fs_->stat(folder);
  ASSERT_THAT(meta, IsOk());
  EXPECT_TRUE(meta->is_dir);
  EXPECT_EQ(meta->name, "sub");
  auto listed = fs_->list_dir(folder_);
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "sub");
  EXPECT_EQ((*listed)[0].path, folder);
  EXPECT_TRUE((*listed)[0].is_dir);
}

TEST_P(ConformanceTest, WrittenFilesReadBackWithTheirSize) {
  std::string file = path("data.bin");
  std::string content = pattern(200'000);
  write_file(file, content);
  EXPECT_EQ(read_file(file), content);
  EXPECT_THAT(fs_->file_metadata(file), HasValue(std::uint64_t{content.size()}));
  auto meta = fs_->stat(file);
  ASSERT_THAT(meta, IsOk());
  EXPECT_FALSE(meta->is_dir);
  EXPECT_EQ(meta->size, content.size());
}

TEST_P(ConformanceTest, NothingIsEverOverwritten) {
  std::string file = path("keep.txt");
  write_file(file, "original");
  EXPECT_THAT(fs_->create_file(file, std::nullopt), FailsWith(ErrorKind::already_exists));
  EXPECT_THAT(fs_->open_write(file), FailsWith(ErrorKind::already_exists));
  EXPECT_THAT(fs_->create_dir(file), FailsWith(ErrorKind::already_exists));
  std::string other = path("other.txt");
  write_file(other, "other");
  EXPECT_THAT(fs_->rename(other, file), FailsWith(ErrorKind::already_exists));
  vfs::OperationControl control;
  EXPECT_THAT(fs_->copy_within(other, file, control), FailsWith(ErrorKind::already_exists));
  EXPECT_THAT(fs_->move_within(other, file, control), FailsWith(ErrorKind::already_exists));
  EXPECT_EQ(read_file(file), "original");
  EXPECT_EQ(read_file(other), "other");
}

TEST_P(ConformanceTest, AFailedWriteLeavesNothing) {
  std::string file = path("partial.bin");
  {
    auto writer = fs_->open_write(file);
    ASSERT_THAT(writer, IsOk());
    ASSERT_THAT((*writer)->write("some bytes", 10), IsOk());
    // Dropped without a shut-down, as a failed copy drops it.
  }
  if (fs_->kind_flag()) {
    EXPECT_FALSE(fs_->exists(file)) << "a complete-on-close location must remove its own partial file";
  } else if (fs_->exists(file)) {
    EXPECT_THAT(fs_->cleanup_output(file), IsOk());
  }
  EXPECT_FALSE(fs_->exists(file));
  EXPECT_TRUE(names_in(*fs_, folder_).empty());
}

TEST_P(ConformanceTest, AMissingSourceFailsAlike) {
  std::string missing = path("missing");
  EXPECT_THAT(fs_->stat(missing), FailsWith(ErrorKind::not_found));
  EXPECT_THAT(fs_->list_dir(missing), FailsWith(ErrorKind::not_found));
  EXPECT_THAT(fs_->open_read(missing), FailsWith(ErrorKind::not_found));
  EXPECT_THAT(fs_->file_metadata(missing), FailsWith(ErrorKind::not_found));
  EXPECT_THAT(fs_->delete_entry(missing, /*recursive=*/true), FailsWith(ErrorKind::not_found));
  EXPECT_THAT(fs_->rename(missing, path("other")), FailsWith(ErrorKind::not_found));
  vfs::OperationControl control;
  EXPECT_THAT(fs_->copy_within(missing, path("copy"), control), FailsWith(ErrorKind::not_found));
  EXPECT_THAT(fs_->move_within(missing, path("moved"), control), FailsWith(ErrorKind::not_found));
  EXPECT_FALSE(fs_->exists(missing));
  EXPECT_THAT(fs_->try_stat(missing), HasValue(std::optional<vfs::FileMeta>()));
  EXPECT_TRUE(names_in(*fs_, folder_).empty());
}

TEST_P(ConformanceTest, ANonEmptyFolderIsDeletedOnlyRecursively) {
  std::string folder = path("tree");
  ASSERT_THAT(fs_->create_dir(folder), IsOk());
  write_file(folder + "/inner.txt", "x");
  EXPECT_THAT(fs_->delete_entry(folder, /*recursive=*/false), FailsWith(ErrorKind::not_empty));
  EXPECT_TRUE(fs_->exists(folder + "/inner.txt"));
  EXPECT_THAT(fs_->delete_entry(folder, /*recursive=*/true), IsOk());
  EXPECT_FALSE(fs_->exists(folder));

  std::string empty = path("empty");
  ASSERT_THAT(fs_->create_dir(empty), IsOk());
  EXPECT_THAT(fs_->delete_entry(empty, /*recursive=*/false), IsOk());
  std::string file = path("file");
  write_file(file, "x");
  EXPECT_THAT(fs_->delete_entry(file, /*recursive=*/false), IsOk());
  EXPECT_TRUE(names_in(*fs_, folder_).empty());
}

TEST_P(ConformanceTest, RenameCopyAndMoveCarryTheWholeTree) {
  std::string tree = path("tree");
  ASSERT_THAT(fs_->create_dir(tree), IsOk());
  ASSERT_THAT(fs_->create_dir(tree + "/deep"), IsOk());
  write_file(tree + "/deep/leaf.txt", "leaf");

  vfs::OperationControl control;
  ASSERT_THAT(fs_->copy_within(tree, path("copy"), control), IsOk());
  EXPECT_EQ(read_file(path("copy") + "/deep/leaf.txt"), "leaf");
  EXPECT_EQ(read_file(tree + "/deep/leaf.txt"), "leaf");

  ASSERT_THAT(fs_->rename(tree, path("renamed")), IsOk());
  EXPECT_FALSE(fs_->exists(tree));
  EXPECT_EQ(read_file(path("renamed") + "/deep/leaf.txt"), "leaf");

  ASSERT_THAT(fs_->move_within(path("renamed"), path("moved"), control), IsOk());
  EXPECT_FALSE(fs_->exists(path("renamed")));
  EXPECT_EQ(read_file(path("moved") + "/deep/leaf.txt"), "leaf");
}

TEST_P(ConformanceTest, CleanupRemovesAFolderOfOutput) {
  std::string out = path("out");
  ASSERT_THAT(fs_->create_dir(out), IsOk());
  write_file(out + "/a.txt", "a");
  EXPECT_THAT(fs_->cleanup_output(out), IsOk());
  EXPECT_FALSE(fs_->exists(out));
  EXPECT_THAT(fs_->cleanup_output(out), FailsWith(ErrorKind::not_found));
}

TEST_P(ConformanceTest, FreeNamesCountCopies) {
  write_file(path("photo.jpg"), "1");
  EXPECT_THAT(fs_->free_name(folder_, "photo.jpg"), HasValue(std::string("photo (copy).jpg")));
  write_file(path("photo (copy).jpg"), "2");
  EXPECT_THAT(fs_->free_name(folder_, "photo.jpg"), HasValue(std::string("photo (copy 2).jpg")));
  EXPECT_THAT(fs_->free_name(folder_, "new.txt"), HasValue(std::string("new.txt")));
}

TEST_P(ConformanceTest, ListingStreamsEndAfterTheEntries) {
  write_file(path("a"), "a");
  write_file(path("b"), "b");
  auto stream = fs_->list_dir_stream(folder_);
  ASSERT_THAT(stream, IsOk());
  std::vector<std::string> names;
  bool complete = false;
  while (auto item = (*stream)->next()) {
    ASSERT_THAT(*item, IsOk());
    for (const auto& entry : (*item)->entries) names.push_back(entry.name);
    complete = (*item)->complete;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(complete);
}

TEST_P(ConformanceTest, CapabilitiesAreHonest) {
  vfs::Capabilities capabilities = fs_->capabilities(folder_);
  std::string file = path("file.txt");
  write_file(file, "x");
  if (!capabilities.trash) {
    EXPECT_THAT(fs_->trash({file}), FailsWith(ErrorKind::unsupported));
  }
  if (!capabilities.permissions) {
    EXPECT_THAT(fs_->set_permissions(file, 0600), FailsWith(ErrorKind::unsupported));
  } else {
    EXPECT_THAT(fs_->set_permissions(file, 0600), IsOk());
  }
  if (capabilities.write) {
    EXPECT_THAT(fs_->create_dir(path("writable")), IsOk());
  }
  if (!fs_->can_create_symlinks(folder_)) {
    EXPECT_THAT(fs_->create_symlink(file, path("link")), FailsWith(ErrorKind::unsupported));
  } else {
    ASSERT_THAT(fs_->create_symlink(file, path("link")), IsOk());
    auto meta = fs_->stat(path("link"));
    ASSERT_THAT(meta, IsOk());
    EXPECT_TRUE(meta->is_symlink);
    EXPECT_THAT(fs_->read_link(path("link")), HasValue(file));
  }
}

TEST_P(ConformanceTest, TreeMeasurementCountsWhatIsThere) {
  ASSERT_THAT(fs_->create_dir(path("a")), IsOk());
  ASSERT_THAT(fs_->create_dir(path("a") + "/b"), IsOk());
  write_file(path("a") + "/one", "12345");
  write_file(path("a") + "/b/two", "123");
  EXPECT_EQ(fs_->walk(path("a"), {}), (vfs::FolderSize{8, 2, 1, false}));
}

struct HostileName {
  const char* label;
  std::string name;
  bool refused_everywhere;
};

std::vector<HostileName> hostile_names() {
  std::string long_accented;
  for (int i = 0; i < 128; ++i) long_accented += "\xC3\xA9";  // 256 bytes of "é"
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
    bool refused = row.refused_everywhere || GetParam().refused_names.count(row.label) != 0;
    if (refused) {
      ASSERT_FALSE(joined.has_value()) << "accepted a name that must be refused";
      EXPECT_FALSE(joined.error().message.empty());
      continue;
    }
    ASSERT_THAT(joined, IsOk());
    write_file(*joined, row.label);
    EXPECT_EQ(names_in(*fs_, folder_), std::vector<std::string>{row.name});
    EXPECT_THAT(fs_->file_name(*joined), HasValue(row.name));
    EXPECT_EQ(read_file(*joined), row.label);
    EXPECT_THAT(fs_->delete_entry(*joined, /*recursive=*/false), IsOk());
  }
}

}  // namespace vfs_testing
