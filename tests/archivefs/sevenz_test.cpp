#include <map>
#include <random>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archivefs/zip_fs.h"
#include "fixtures.h"
#include "runtime/pool.h"
#include "support/temp_dir.h"

namespace archive_formats {
namespace {

using testing::read_all;
using testing::read_path;
using testing::run;
using testing::shell_quote;
using testing::table_files;

struct SevenZCase {
  const char* title;
  const char* switches;
};

void PrintTo(const SevenZCase& c, std::ostream* os) { *os << c.title; }

class SevenZOracle : public ::testing::TestWithParam<SevenZCase> {};

// Every listing equals bsdtar's and every member reads as the file it was made from.
TEST_P(SevenZOracle, ListsAndReadsTheSourceFiles) {
  testing_support::TempDir dir;
  std::mt19937 random(3);
  std::string noise(40'000, '\0');
  for (char& c : noise) c = static_cast<char>('a' + random() % 26);
  const std::map<std::string, std::string> files{
      {"/readme.txt", "hello\n"}, {"/empty", ""}, {"/sub/deep/noise.txt", noise},
      {"/sub/program.exe", std::string(5000, '\xE8') + noise.substr(0, 3000)}, {"/caf\xC3\xA9.txt", "cafe"}};
  for (const auto& [path, bytes] : files) dir.write("src" + path, bytes);
  run("mkdir -p " + shell_quote(dir.str() + "/src/empty-folder"));
  const std::string archive = dir.str() + "/a.7z";
  run("cd " + shell_quote(dir.str() + "/src") + " && 7z a " + GetParam().switches + " ../a.7z . >/dev/null");

  archivefs::ZipFS fs(archive, testing::reader_pool());
  auto table = fs.open_table();
  ASSERT_TRUE(table.has_value()) << table.error().message;
  std::set<std::string> expected;
  for (const auto& [path, bytes] : files) expected.insert(path);
  EXPECT_EQ(table_files((*table)->listing.entries), expected);
  EXPECT_EQ(testing::bsdtar_files(archive), expected);
  EXPECT_TRUE(fs.stat("/empty-folder")->is_dir);
  for (const auto& [path, bytes] : files) {
    auto reader = fs.open_read(path);
    ASSERT_TRUE(reader.has_value()) << path << ": " << reader.error().message;
    auto read = read_all(**reader);
    ASSERT_TRUE(read.has_value()) << path << ": " << read.error().message;
    EXPECT_EQ(*read, bytes) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, SevenZOracle,
                         ::testing::Values(SevenZCase{"lzma", "-m0=LZMA"}, SevenZCase{"lzma2", "-m0=LZMA2"},
                                           SevenZCase{"ppmd", "-m0=PPMd"}, SevenZCase{"bzip2", "-m0=BZip2"},
                                           SevenZCase{"bcj", "-mf=BCJ"}, SevenZCase{"split_blocks", "-ms=off"},
                                           SevenZCase{"plain_header", "-mhc=off"}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(SevenZListing, RecordsLeadInsWithinABlock) {
  testing_support::TempDir dir;
  dir.write("src/a.txt", std::string(10, 'a'));
  dir.write("src/b.txt", "");
  dir.write("src/c.txt", std::string(20, 'c'));
  run("cd " + shell_quote(dir.str() + "/src") + " && 7z a -ms=on ../a.7z a.txt b.txt c.txt >/dev/null");
  archivefs::ZipFS fs(dir.str() + "/a.7z", testing::reader_pool());
  auto table = fs.open_table();
  ASSERT_TRUE(table.has_value()) << table.error().message;
  const auto& entries = (*table)->listing.entries;
  EXPECT_EQ(entries.at("/b.txt").source, formats::MemberSource(formats::EmptySource{}));
  const auto a = std::get<formats::SevenZSource>(*entries.at("/a.txt").source);
  const auto c = std::get<formats::SevenZSource>(*entries.at("/c.txt").source);
  // Whichever of the two the block holds first starts at 0; the other starts after it.
  if (a.lead_in == 0) {
    EXPECT_EQ(c.lead_in, 10u);
  } else {
    EXPECT_EQ(a.lead_in, 20u);
    EXPECT_EQ(c.lead_in, 0u);
  }
}

TEST(SevenZListing, RefusesEncryptedHeadersAndDamage) {
  testing_support::TempDir dir;
  dir.write("src/a.txt", "secret");
  run("cd " + shell_quote(dir.str() + "/src") + " && 7z a -mhe=on -pabc ../e.7z a.txt >/dev/null");
  archivefs::ZipFS encrypted(dir.str() + "/e.7z", testing::reader_pool());
  auto table = encrypted.open_table();
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(table.error().message,
            "cannot read " + dir.str() + "/e.7z: The archive header is encrypted, but currently not supported");

  run("cd " + shell_quote(dir.str() + "/src") + " && 7z a ../d.7z a.txt >/dev/null");
  std::string bytes = testing_support::read_file(dir.path() / "d.7z");
  bytes[bytes.size() - 3] ^= 0x55;
  dir.write("d.7z", bytes);
  archivefs::ZipFS damaged(dir.str() + "/d.7z", testing::reader_pool());
  auto broken = damaged.open_table();
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message, "cannot read " + dir.str() + "/d.7z: Damaged 7-Zip archive");
}

TEST(SevenZMember, FollowsTheMemberRules) {
  sevenz::File file;
  file.name = "x";
  file.size = 3;
  file.modified = 116'444'736'000'000'000ull + 12'345'678;
  file.attributes = 0x8000 | (0100644u << 16);
  auto member = archive_reader::sevenz_member(file);
  EXPECT_EQ(member.kind, MemberKind::file);
  EXPECT_EQ(member.modified, 1'234);
  EXPECT_EQ(member.mode, 0644u);
  file.modified = 116'444'736'000'000'000ull - 1;
  EXPECT_EQ(archive_reader::sevenz_member(file).modified, std::nullopt);
  file.attributes = 0x8000 | (0120777u << 16);
  EXPECT_EQ(archive_reader::sevenz_member(file).kind, MemberKind::special);
  file.attributes = 0x400;
  EXPECT_EQ(archive_reader::sevenz_member(file).kind, MemberKind::special);
  file.attributes = 0x10;
  file.is_dir = true;
  EXPECT_EQ(archive_reader::sevenz_member(file).kind, MemberKind::directory);
  EXPECT_EQ(archive_reader::sevenz_member(file).mode, std::nullopt);
  file.is_anti = true;
  EXPECT_EQ(archive_reader::sevenz_member(file).kind, MemberKind::special);
}

}  // namespace
}  // namespace archive_formats
