/*
 * Checks cabinets read through ZipFS, from the member table to the bytes of each member. The
 * cabinets come from gcab, from a gcab file patched afterwards, or from the fixtures' own builder
 * for LZX and Quantum. open_table yields the listing, where a member's CabSource records its
 * lead_in, and read_path fetches contents; bsdtar serves as the outside reference. The last two
 * tests pin the errors for an unsupported compression and for a file that is no cabinet.
 */
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "archivefs/zip_fs.h"
#include "fixtures.h"
#include "runtime/pool.h"
#include "support/temp_dir.h"

namespace archive_formats {
namespace {

using testing::read_path;
using testing::run;
using testing::shell_quote;
using testing::table_files;

// Cabinets made by gcab, stored and MSZIP: the listing equals bsdtar's and members read as their sources.
TEST(CabArchives, ListAndReadAsTheirSources) {
  // The empty option makes gcab store the data, and -z makes it use MSZIP.
  for (const std::string compress : {"", "-z"}) {
    testing_support::TempDir dir;
    std::string text;
    // Gives 116,590 bytes, more than the 32 KiB one cabinet data block can hold, so reading it has
    // to join several blocks.
    for (int i = 0; i < 30'000; ++i) text += std::to_string(i % 977) + " ";
    const std::map<std::string, std::string> files{{"/a.txt", "five!"}, {"/big.txt", text}, {"/empty", ""}};
    for (const auto& [path, bytes] : files) dir.write("src" + path, bytes);
    run("cd " + shell_quote(dir.str() + "/src") + " && gcab -c " + compress + " ../a.cab a.txt big.txt empty");
    const std::string archive = dir.str() + "/a.cab";
    archivefs::ZipFS fs(archive, testing::reader_pool());
    auto table = fs.open_table();
    ASSERT_TRUE(table.has_value()) << table.error().message;
    std::set<std::string> expected;
    for (const auto& [path, bytes] : files) expected.insert(path);
    EXPECT_EQ(table_files((*table)->listing.entries), expected);
    EXPECT_EQ(testing::bsdtar_files(archive), expected);
    // The option is part of the failure text because both rounds use the same paths.
    for (const auto& [path, bytes] : files) EXPECT_EQ(read_path(fs, path), bytes) << compress << path;
  }
}

// A lead-in is the number of unpacked bytes that come before a member in its folder. With sizes 5,
// 7, 9 and 5 the members start at 0, 5, 12 and 21.
TEST(CabArchives, RecordLeadInsAndReadTheListedOfTwoFilesWithOneName) {
  testing_support::TempDir dir;
  dir.write("f5", "aaaaa");
  dir.write("f7", "bbbbbbb");
  dir.write("f9", "ccccccccc");
  dir.write("g5", "later");
  run("cd " + shell_quote(dir.str()) + " && gcab -c -z x.cab f5 f7 f9 g5");
  // gcab refuses two files of one name; renaming the last one in the file records makes the pair.
  std::string bytes = testing_support::read_file(dir.path() / "x.cab");
  // File names in a cabinet end with a zero byte. The explicit length 3 keeps that byte in the
  // search text, which a plain literal would lose.
  const auto at = bytes.find(std::string("g5\0", 3));
  ASSERT_NE(at, std::string::npos);
  // Swapping one letter for another keeps every length and offset in the cabinet valid.
  bytes[at] = 'f';
  dir.write("x.cab", bytes);
  archivefs::ZipFS fs(dir.str() + "/x.cab", testing::reader_pool());
  auto table = fs.open_table();
  ASSERT_TRUE(table.has_value()) << table.error().message;
  const auto& entries = (*table)->listing.entries;
  EXPECT_EQ(std::get<formats::CabSource>(*entries.at("/f7").source).lead_in, 5u);
  EXPECT_EQ(std::get<formats::CabSource>(*entries.at("/f9").source).lead_in, 12u);
  // 5 + 7 + 9 = 21 belongs to the renamed record, so the later of the two files is the listed one;
  // the first would have 0.
  EXPECT_EQ(std::get<formats::CabSource>(*entries.at("/f5").source).lead_in, 21u);
  EXPECT_EQ(read_path(fs, "/f5"), "later");
  EXPECT_EQ(read_path(fs, "/f9"), "ccccccccc");
}

// The term i / 509 breaks the 256-byte period of i * 131, so data taken from the wrong place shows
// up: byte 253 is 119, while byte 509, exactly 256 further on, is 120.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 509) & 0xFF);
  return bytes;
}

// LZX folders (written as uncompressed LZX blocks, which cabextract and bsdtar accept too): an odd-sized
// member spanning several frames, members after it in the same folder, and a second folder.
TEST(CabArchives, ReadLzxFoldersAsBsdtarDoes) {
  testing_support::TempDir dir;
  const std::map<std::string, std::string> files{
      {"/a.txt", "hello"}, {"/big.bin", pattern(100'001)}, {"/dir/c.txt", "after big"}, {"/d.txt", "second folder"}};
  // Cabinet names separate folders with a backslash; the listing is expected to show this member
  // as /dir/c.txt.
  dir.write("lzx.cab", testing::cabinet({
                           testing::lzx_folder({{"a.txt", "hello"},
                                                {"big.bin", files.at("/big.bin")},
                                                {"dir\\c.txt", "after big"}}),
                           testing::lzx_folder({{"d.txt", "second folder"}}),
                       }));
  const std::string archive = dir.str() + "/lzx.cab";
  // Runs an independent decoder over the hand-built cabinet, so that the fixture is not judged by
  // the reader under test alone.
  run("cabextract -q -t " + shell_quote(archive) + " >/dev/null");
  archivefs::ZipFS fs(archive, testing::reader_pool());
  auto table = fs.open_table();
  ASSERT_TRUE(table.has_value()) << table.error().message;
  const auto& entries = (*table)->listing.entries;
  EXPECT_EQ(table_files(entries), testing::bsdtar_files(archive));
  std::set<std::string> expected;
  for (const auto& [path, bytes] : files) expected.insert(path);
  EXPECT_EQ(table_files(entries), expected);
  // 5 bytes of a.txt and 100,001 of big.bin come first. The member thus begins in the fourth 32
  // KiB frame, which starts at 98,304.
  EXPECT_EQ(std::get<formats::CabSource>(*entries.at("/dir/c.txt").source).lead_in, 100'006u);
  // Counting restarts with each cabinet folder, so its first member has no lead-in.
  EXPECT_EQ(std::get<formats::CabSource>(*entries.at("/d.txt").source).lead_in, 0u);
  EXPECT_EQ(entries.at("/a.txt").modified, 1'577'960'430'000);
  for (const auto& [path, bytes] : files) EXPECT_EQ(read_path(fs, path), bytes) << path;
  // bsdtar fails to skip an LZX folder to reach a later one ("Invalid CFDATA"), so it extracts every
  // member in cabinet order here.
  std::string in_order;
  // A member that fails to read adds nothing here, which makes the comparison with bsdtar's output
  // fail.
  for (const char* path : {"/a.txt", "/big.bin", "/dir/c.txt", "/d.txt"}) in_order += read_path(fs, path).value_or("");
  EXPECT_EQ(run("bsdtar -xOf " + shell_quote(archive)), in_order);
}

// Quantum folders list, but their members are refused: only MSZIP and LZX are decoded.
TEST(CabArchives, RefuseQuantumMembers) {
  testing_support::TempDir dir;
  // The 16 filler bytes stand for 7 unpacked ones, the length of "quantum". Their content does not
  // matter, as the read is expected to fail on the compression type.
  testing::CabFolder quantum{testing::kCabQuantum, {{"q.txt", "quantum"}}, {{std::string(16, '\x55'), 7}}};
  dir.write("q.cab", testing::cabinet({quantum}));
  archivefs::ZipFS fs(dir.str() + "/q.cab", testing::reader_pool());
  // Listing needs only the file records, so the member and its size appear although its data
  // cannot be unpacked.
  auto listing = fs.list_dir("/");
  ASSERT_TRUE(listing.has_value()) << listing.error().message;
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ((*listing)[0].size, 7u);
  auto read = read_path(fs, "/q.txt");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "Quantum compression is not supported");
  EXPECT_EQ(read.error().kind, base::ErrorKind::unsupported);
}

// The constructor returns no error to check, so the bad signature is looked for in the first
// listing, with the archive's path in the message.
TEST(CabArchives, RefuseWhatIsNoCabinet) {
  testing_support::TempDir dir;
  dir.write("no.cab", std::string(100, 'x'));
  archivefs::ZipFS fs(dir.str() + "/no.cab", testing::reader_pool());
  auto listing = fs.list_dir("/");
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error().message, "cannot read " + dir.str() + "/no.cab: Not a cabinet file (invalid file signature)");
}

}  // namespace
}  // namespace archive_formats
