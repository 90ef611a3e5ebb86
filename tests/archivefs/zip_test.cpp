/*
 * Builds ZIP archives in a temporary folder with zip, 7z and Python, then checks what the ZIP
 * reader makes of them. list opens an archive and yields its Listing; read_member takes the
 * member's ZipSource and the shared directory out of that Listing and reads the member's bytes.
 * Some tests patch bytes in a finished archive to get unusual names or a damaged member. The
 * zip_member tests need no archive: they fill a zip::Entry by hand and check the member derived
 * from it.
 */
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive_formats/archive_file.h"
#include "archive_formats/listing.h"
#include "archive_formats/member_readers.h"
#include "archive_formats/zip_reader.h"
#include "fixtures.h"
#include "os/files.h"
#include "support/temp_dir.h"

namespace archive_formats::formats {
namespace {

using testing::read_all;
using testing::run;
using testing::shell_quote;
using testing::table_files;

base::Result<Listing> list(const std::string& path) {
  auto file = ArchiveFile::open(path);
  if (!file) return base::fail(file.error());
  return list_archive(path, std::move(*file), std::nullopt, ArchiveKind::plain(ArchiveFormat::zip));
}

// The listing must come from the same path, since source.index is looked up in that listing's
// directory. An unknown inner name makes at throw std::out_of_range; only failures of opening and
// reading come back as a Result.
base::Result<std::string> read_member(const std::string& path, const Listing& listing, const std::string& inner) {
  const auto& source = std::get<ZipSource>(*listing.entries.at(inner).source);
  const auto& directory = std::get<std::shared_ptr<const zip::Directory>>(listing.directory);
  auto reader = open_zip_member(path, *directory, source.index);
  if (!reader) return base::fail(reader.error());
  return read_all(**reader);
}

/// A source tree with text, an empty file, a nested folder, and data whose repeats lie more than 32 KiB
/// apart (so that Deflate64 uses its long distances).
std::map<std::string, std::string> make_tree(const testing_support::TempDir& dir) {
  // The fixed seed gives the same bytes on every run, since the standard defines mt19937's output
  // exactly.
  std::mt19937 random(7);
  std::string noise(50'000, '\0');
  for (char& c : noise) c = static_cast<char>(random() % 251);
  // 50,000 + 9 + 50,000 + 20,000 = 120,009 bytes. The second copy of the noise lies 50,009 bytes
  // after the first: past Deflate's 32,768-byte window but inside Deflate64's 65,536.
  std::string far_repeats = noise + "separator" + noise + noise.substr(0, 20'000);
  std::map<std::string, std::string> files{
      {"/readme.txt", "hello\n"},
      {"/empty", ""},
      {"/sub/deep/far.bin", far_repeats},
      {"/sub/text.txt", std::string(200'000, 't')},
  };
  for (const auto& [path, bytes] : files) dir.write("src" + path, bytes);
  return files;
}

struct ZipCase {
  const char* title;
  const char* command;  // run in the source folder; writes ../a.zip
};

void PrintTo(const ZipCase& c, std::ostream* os) { *os << c.title; }

class ZipOracle : public ::testing::TestWithParam<ZipCase> {};

// Every member lists and reads as the file it was made from; the listing equals bsdtar's.
TEST_P(ZipOracle, ListsAndReadsTheSourceFiles) {
  testing_support::TempDir dir;
  const auto files = make_tree(dir);
  run("cd " + shell_quote(dir.str() + "/src") + " && " + GetParam().command + " >/dev/null");
  const std::string archive = dir.str() + "/a.zip";
  auto listing = list(archive);
  ASSERT_TRUE(listing.has_value()) << listing.error().message;
  std::set<std::string> expected;
  for (const auto& [path, bytes] : files) expected.insert(path);
  EXPECT_EQ(table_files(listing->entries), expected);
  // The title doubles as a switch here, so renaming the deflate64 case would bring the bsdtar
  // comparison back for it.
  if (std::string(GetParam().title) != "deflate64") {
    EXPECT_EQ(testing::bsdtar_files(archive), expected);
  }
  for (const auto& [path, bytes] : files) {
    auto read = read_member(archive, *listing, path);
    ASSERT_TRUE(read.has_value()) << path << ": " << read.error().message;
    EXPECT_EQ(*read, bytes) << path;
    EXPECT_EQ(listing->entries.at(path).size, bytes.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, ZipOracle,
    ::testing::Values(ZipCase{"stored", "zip -q -0 -r ../a.zip ."}, ZipCase{"deflate", "zip -q -9 -r ../a.zip ."},
                      ZipCase{"zip64", "zip -q -fz -r ../a.zip ."},
                      ZipCase{"deflate64", "7z a -tzip -mm=Deflate64 ../a.zip ."}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(ZipListing, RefusesUnsupportedAndAesMembersAndListsZipCrypto) {
  testing_support::TempDir dir;
  dir.write("src/secret.txt", std::string(1000, 's'));
  const std::string src = shell_quote(dir.str() + "/src");
  // Python's ZIP_BZIP2 writes method 12, the number the expected message shows.
  run("cd " + src + " && python3 -c \"import zipfile; z=zipfile.ZipFile('../bz.zip','w',zipfile.ZIP_BZIP2); "
      "z.write('secret.txt'); z.close()\"");
  run("cd " + src + " && 7z a -tzip -mem=AES256 -pabc ../aes.zip secret.txt >/dev/null");
  run("cd " + src + " && zip -q -P abc ../crypto.zip secret.txt");

  auto bzip2 = list(dir.str() + "/bz.zip");
  ASSERT_FALSE(bzip2.has_value());
  EXPECT_EQ(bzip2.error().message, "unsupported ZIP compression Unsupported(12)");
  auto aes = list(dir.str() + "/aes.zip");
  ASSERT_FALSE(aes.has_value());
  EXPECT_EQ(aes.error().message, "AES-encrypted ZIP archives require an external application");
  EXPECT_EQ(aes.error().kind, base::ErrorKind::unsupported);
  auto crypto = list(dir.str() + "/crypto.zip");
  ASSERT_TRUE(crypto.has_value()) << crypto.error().message;
  EXPECT_EQ(crypto->entries.at("/secret.txt").source, MemberSource(ZipSource{0, true}));
}

// Python flags only names that are not ASCII as UTF-8; patching the name bytes afterwards gives names the
// tools would not write on request.
TEST(ZipListing, DecodesNamesFromCp437UnlessFlaggedUtf8) {
  testing_support::TempDir dir;
  run("cd " + shell_quote(dir.str()) + " && python3 -c \"import zipfile; z=zipfile.ZipFile('n.zip','w'); "
      "z.writestr('Xa', 'one'); z.writestr('Yb\\u00e9', 'two'); z.close()\"");
  std::string bytes = testing_support::read_file(dir.path() / "n.zip");
  // A name stands both in the local header and in the central directory, so the loop patches every
  // occurrence. One byte replaces one byte, which keeps the stored offsets and lengths right, and
  // the patched spot no longer matches, so the search moves on.
  for (std::size_t at = bytes.find("Xa"); at != std::string::npos; at = bytes.find("Xa", at)) bytes[at] = '\x82';
  for (std::size_t at = bytes.find("Yb"); at != std::string::npos; at = bytes.find("Yb", at)) bytes[at] = '\xFF';
  dir.write("n.zip", bytes);
  auto listing = list(dir.str() + "/n.zip");
  ASSERT_TRUE(listing.has_value()) << listing.error().message;
  // Byte 0x82 is é in CP437, hence C3 A9 in UTF-8; 0xFF cannot occur in UTF-8 and becomes U+FFFD,
  // EF BF BD. The literals are split because a hex escape would take the following a or b as
  // further digits.
  EXPECT_EQ(table_files(listing->entries), (std::set<std::string>{"/\xC3\xA9" "a", "/\xEF\xBF\xBD" "b\xC3\xA9"}));
}

TEST(ZipListing, FailsOnBrokenArchives) {
  testing_support::TempDir dir;
  dir.write("none.zip", "not a zip archive at all, and long enough to search");
  run("cd " + shell_quote(dir.str()) + " && python3 -c \"import zipfile; z=zipfile.ZipFile('crc.zip','w'); "
      "z.writestr('a.txt', 'abcdef'); z.close()\"");
  auto none = list(dir.str() + "/none.zip");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "could not find central directory end");

  // A changed data byte is found by the CRC check at the member's end.
  std::string bytes = testing_support::read_file(dir.path() / "crc.zip");
  // writestr stores without compression by default, so the text stands in the file as written and
  // find hits it. The headers stay as they were, so the listing still succeeds.
  bytes[bytes.find("abcdef")] = 'X';
  dir.write("crc.zip", bytes);
  auto listing = list(dir.str() + "/crc.zip");
  ASSERT_TRUE(listing.has_value()) << listing.error().message;
  auto read = read_member(dir.str() + "/crc.zip", *listing, "/a.txt");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "invalid checksum");
}

// made_by holds the host system in its high byte (0 for DOS, 3 for Unix), which decides how
// attributes is read: DOS flags in the low byte, or a Unix mode in the upper 16 bits.
struct MemberCase {
  const char* title;
  std::uint16_t made_by;
  std::uint32_t attributes;
  const char* name;
  std::optional<std::uint32_t> mode;
  MemberKind kind;
};

void PrintTo(const MemberCase& c, std::ostream* os) { *os << c.title; }

class ZipMember : public ::testing::TestWithParam<MemberCase> {};

TEST_P(ZipMember, TakesModeAndKindFromTheAttributes) {
  const MemberCase& c = GetParam();
  zip::Entry entry;
  entry.version_made_by = c.made_by;
  entry.external_attributes = c.attributes;
  entry.name = c.name;
  auto member = archive_reader::zip_member(entry);
  ASSERT_TRUE(member.has_value());
  EXPECT_EQ(member->mode, c.mode);
  EXPECT_EQ(member->kind, c.kind);
}

// 0x11 is the DOS folder flag 0x10 plus read-only 0x01, giving 040555. 0104755 in the upper half
// loses its setuid bit and becomes 0100755. A trailing slash or backslash makes a directory, while
// the Unix folder mode 040755 on the plain name d still yields a file. Attributes of 0 give no
// mode at all.
INSTANTIATE_TEST_SUITE_P(
    Attributes, ZipMember,
    ::testing::Values(MemberCase{"none", 0x0314, 0, "a", std::nullopt, MemberKind::file},
                      MemberCase{"dos_file", 0x0014, 0x20, "a", 0100664, MemberKind::file},
                      MemberCase{"dos_read_only_dir", 0x0014, 0x11, "d/", 040555, MemberKind::directory},
                      MemberCase{"unix_setuid", 0x0314, 0104755u << 16, "a", 0100755, MemberKind::file},
                      MemberCase{"unix_dir_mode_without_slash", 0x0314, 040755u << 16, "d", 040755, MemberKind::file},
                      MemberCase{"unix_symlink", 0x0314, 0120777u << 16, "l", 0120777, MemberKind::special},
                      MemberCase{"other_host_low_bits", 0x0A14, 0x20, "a", std::nullopt, MemberKind::file},
                      MemberCase{"backslash_folder", 0x0014, 0, "d\\", std::nullopt, MemberKind::directory}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(ZipMember, NamesUnsupportedMethods) {
  zip::Entry entry;
  entry.method = 99;
  EXPECT_EQ(archive_reader::zip_member(entry).error().message, "unsupported ZIP compression Aes");
  entry.method = 14;
  EXPECT_EQ(archive_reader::zip_member(entry).error().message, "unsupported ZIP compression Unsupported(14)");
  entry.method = 9;
  // A DOS date holds the years since 1980 from bit 9 up, the month from bit 5 and the day below
  // that: 41 + 1980 = 2021, month 6, day 15. The time is left at its default, and midnight is
  // expected.
  entry.dos_date = (41 << 9) | (6 << 5) | 15;
  entry.uncompressed_size = 5;
  auto member = archive_reader::zip_member(entry);
  ASSERT_TRUE(member.has_value());
  EXPECT_EQ(member->modified, civil_time_ms(2021, 6, 15, 0, 0, 0));
  EXPECT_EQ(member->size, 5u);
}

}  // namespace
}  // namespace archive_formats::formats
