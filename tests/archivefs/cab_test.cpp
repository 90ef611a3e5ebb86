#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "archivefs/zip_fs.h"
#include "fixtures.h"
#include "runtime/pool.h"
#include "support/temp_dir.h"

namespace archivefs {
namespace {

using testing::read_path;
using testing::run;
using testing::shell_quote;
using testing::table_files;

// Cabinets made by gcab, stored and MSZIP: the listing equals bsdtar's and members read as their sources.
TEST(CabArchives, ListAndReadAsTheirSources) {
  for (const std::string compress : {"", "-z"}) {
    testing_support::TempDir dir;
    std::string text;
    for (int i = 0; i < 30'000; ++i) text += std::to_string(i % 977) + " ";
    const std::map<std::string, std::string> files{{"/a.txt", "five!"}, {"/big.txt", text}, {"/empty", ""}};
    for (const auto& [path, bytes] : files) dir.write("src" + path, bytes);
    run("cd " + shell_quote(dir.str() + "/src") + " && gcab -c " + compress + " ../a.cab a.txt big.txt empty");
    const std::string archive = dir.str() + "/a.cab";
    ZipFS fs(archive, testing::reader_pool());
    auto table = fs.open_table();
    ASSERT_TRUE(table.has_value()) << table.error().message;
    std::set<std::string> expected;
    for (const auto& [path, bytes] : files) expected.insert(path);
    EXPECT_EQ(table_files((*table)->listing.entries), expected);
    EXPECT_EQ(testing::bsdtar_files(archive), expected);
    for (const auto& [path, bytes] : files) EXPECT_EQ(read_path(fs, path), bytes) << compress << path;
  }
}

TEST(CabArchives, RecordLeadInsAndReadTheListedOfTwoFilesWithOneName) {
  testing_support::TempDir dir;
  dir.write("f5", "aaaaa");
  dir.write("f7", "bbbbbbb");
  dir.write("f9", "ccccccccc");
  dir.write("g5", "later");
  run("cd " + shell_quote(dir.str()) + " && gcab -c -z x.cab f5 f7 f9 g5");
  // gcab refuses two files of one name; renaming the last one in the file records makes the pair.
  std::string bytes = testing_support::read_file(dir.path() / "x.cab");
  const auto at = bytes.find(std::string("g5\0", 3));
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'f';
  dir.write("x.cab", bytes);
  ZipFS fs(dir.str() + "/x.cab", testing::reader_pool());
  auto table = fs.open_table();
  ASSERT_TRUE(table.has_value()) << table.error().message;
  const auto& entries = (*table)->listing.entries;
  EXPECT_EQ(std::get<formats::CabSource>(*entries.at("/f7").source).lead_in, 5u);
  EXPECT_EQ(std::get<formats::CabSource>(*entries.at("/f9").source).lead_in, 12u);
  EXPECT_EQ(std::get<formats::CabSource>(*entries.at("/f5").source).lead_in, 21u);
  EXPECT_EQ(read_path(fs, "/f5"), "later");
  EXPECT_EQ(read_path(fs, "/f9"), "ccccccccc");
}

TEST(CabArchives, RefuseWhatIsNoCabinet) {
  testing_support::TempDir dir;
  dir.write("no.cab", std::string(100, 'x'));
  ZipFS fs(dir.str() + "/no.cab", testing::reader_pool());
  auto listing = fs.list_dir("/");
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error().message, "cannot read " + dir.str() + "/no.cab: Not a cabinet file (invalid file signature)");
}

}  // namespace
}  // namespace archivefs
