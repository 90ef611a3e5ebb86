#include "archive_formats/member_table.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace archive_formats::formats {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct PathCase {
  const char* name;
  std::optional<std::string> path;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class NormalizeMemberPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(NormalizeMemberPath, GivesTheInnerPath) {
  EXPECT_EQ(normalize_member_path(GetParam().name), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Names, NormalizeMemberPath,
                         ::testing::Values(PathCase{"dir\\file.txt", "/dir/file.txt"},
                                           PathCase{"./dir//file.txt", "/dir/file.txt"},
                                           PathCase{"/dir/file.txt/", "/dir/file.txt"},
                                           PathCase{"a/./b", "/a/b"}, PathCase{"..a/b..", "/..a/b.."},
                                           PathCase{"../evil", std::nullopt}, PathCase{"a/../b", std::nullopt},
                                           PathCase{"a\\..\\b", std::nullopt}, PathCase{"./", std::nullopt},
                                           PathCase{"", std::nullopt}));

TEST(NormalizeMemberPath, RefusesNul) { EXPECT_EQ(normalize_member_path(std::string("a\0b", 3)), std::nullopt); }

ArchiveMember file(std::string name, std::uint64_t size = 1, std::optional<std::int64_t> modified = std::nullopt) {
  return ArchiveMember{size, modified, std::move(name), std::nullopt, MemberKind::file};
}
ArchiveMember folder(std::string name, std::optional<std::int64_t> modified = std::nullopt) {
  return ArchiveMember{std::nullopt, modified, std::move(name), std::nullopt, MemberKind::directory};
}

std::vector<std::string> children(const Entries& entries, const std::string& path) {
  const Member& member = entries.at(path);
  return {member.children.begin(), member.children.end()};
}

TEST(AddMember, ImpliesFoldersWithoutTimes) {
  Entries entries = new_entries();
  add_member(entries, file("a/b/c.txt", 5, 1'000), StoredSource{512});
  EXPECT_EQ(entries.size(), 4u);
  EXPECT_THAT(children(entries, "/"), ElementsAre("a"));
  EXPECT_THAT(children(entries, "/a"), ElementsAre("b"));
  EXPECT_THAT(children(entries, "/a/b"), ElementsAre("c.txt"));
  EXPECT_TRUE(entries.at("/a").is_dir);
  EXPECT_EQ(entries.at("/a").modified, std::nullopt);
  const Member& leaf = entries.at("/a/b/c.txt");
  EXPECT_FALSE(leaf.is_dir);
  EXPECT_EQ(leaf.size, 5u);
  EXPECT_EQ(leaf.modified, 1'000);
  EXPECT_EQ(leaf.source, MemberSource(StoredSource{512}));
}

TEST(AddMember, DropsNamesWithoutAnInnerPath) {
  Entries entries = new_entries();
  add_member(entries, file("../evil"), StoredSource{0});
  add_member(entries, file("a/../b"), StoredSource{0});
  add_member(entries, file(std::string("x\0y", 3)), StoredSource{0});
  add_member(entries, file("ok"), StoredSource{0});
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_THAT(children(entries, "/"), ElementsAre("ok"));
}

TEST(AddMember, LaterDuplicatesReplaceEarlierOnes) {
  Entries entries = new_entries();
  add_member(entries, file("dir\\file.txt", 1), ZipSource{0, false});
  add_member(entries, file("./dir//file.txt", 2), ZipSource{1, false});
  add_member(entries, file("/dir/file.txt", 3), ZipSource{2, false});
  EXPECT_EQ(entries.at("/dir/file.txt").size, 3u);
  EXPECT_EQ(entries.at("/dir/file.txt").source, MemberSource(ZipSource{2, false}));
  EXPECT_THAT(children(entries, "/dir"), ElementsAre("file.txt"));
}

TEST(AddMember, FolderWinsOverFileInEitherOrder) {
  Entries file_first = new_entries();
  add_member(file_first, file("a"), ZipSource{0, false});
  add_member(file_first, file("a/b"), ZipSource{1, false});
  EXPECT_TRUE(file_first.at("/a").is_dir);
  EXPECT_EQ(file_first.at("/a").source, std::nullopt);
  EXPECT_THAT(children(file_first, "/a"), ElementsAre("b"));

  Entries folder_first = new_entries();
  add_member(folder_first, file("a/b"), ZipSource{0, false});
  add_member(folder_first, file("a"), ZipSource{1, false});
  EXPECT_TRUE(folder_first.at("/a").is_dir);
  EXPECT_THAT(children(folder_first, "/a"), ElementsAre("b"));
}

TEST(AddMember, FolderEntriesKeepTheirTimeAndChildren) {
  Entries entries = new_entries();
  add_member(entries, file("docs/x"), ZipSource{0, false});
  add_member(entries, folder("docs/", 7'000), std::nullopt);
  add_member(entries, file("other/y"), ZipSource{1, false});
  EXPECT_EQ(entries.at("/docs").modified, 7'000);
  EXPECT_THAT(children(entries, "/docs"), ElementsAre("x"));
  EXPECT_EQ(entries.at("/other").modified, std::nullopt);
  // A trailing separator makes a folder whatever the kind says.
  add_member(entries, file("plain\\", 9), ZipSource{2, false});
  EXPECT_TRUE(entries.at("/plain").is_dir);
  EXPECT_EQ(entries.at("/plain").size, 0u);
}

TEST(AddMember, KeepsModeOnlyWithPermissionBits) {
  Entries entries = new_entries();
  auto with_mode = [](std::string name, std::uint32_t mode) {
    ArchiveMember member = file(std::move(name));
    member.mode = mode;
    return member;
  };
  add_member(entries, with_mode("none", 0100000), StoredSource{0});
  add_member(entries, with_mode("setuid", 0104755), StoredSource{0});
  EXPECT_EQ(entries.at("/none").mode, std::nullopt);
  EXPECT_EQ(entries.at("/setuid").mode, 04755u);
}

TEST(AddMember, AFileWithoutSourceHasNoSize) {
  Entries entries = new_entries();
  add_member(entries, ArchiveMember{99, std::nullopt, "link", std::nullopt, MemberKind::special}, std::nullopt);
  EXPECT_EQ(entries.at("/link").size, 0u);
  EXPECT_FALSE(entries.at("/link").is_dir);
}

TEST(AddMember, OrdersChildrenByTheirBytes) {
  Entries entries = new_entries();
  for (const char* name : {"b", "\xC3\xA9", "B", "a"}) add_member(entries, file(name), EmptySource{});
  EXPECT_THAT(children(entries, "/"), ElementsAre("B", "a", "b", "\xC3\xA9"));
  EXPECT_THAT(children(entries, "/a"), IsEmpty());
}

TEST(ImageExtension, NamesImageTypes) {
  EXPECT_TRUE(has_image_extension("logo.PNG"));
  EXPECT_TRUE(has_image_extension("a.b.jpeg"));
  EXPECT_FALSE(has_image_extension("png"));
  EXPECT_FALSE(has_image_extension("readme.md"));
}

}  // namespace
}  // namespace archive_formats::formats
