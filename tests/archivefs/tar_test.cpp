#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive_formats/archive_file.h"
#include "archive_formats/listing.h"
#include "archive_formats/member_readers.h"
#include "fixtures.h"
#include "os/files.h"
#include "support/temp_dir.h"

namespace archive_formats::formats {
namespace {

using testing::bsdtar_files;
using testing::pax_record;
using testing::read_all;
using testing::run;
using testing::shell_quote;
using testing::table_files;
using testing::tar_end;
using testing::tar_record;
using ::testing::ElementsAre;
using ::testing::Pair;

base::Result<Listing> list(const std::string& path, const BudgetSettings& settings = {}) {
  auto file = ArchiveFile::open(path);
  if (!file) return base::fail(file.error());
  auto status = os::stat_fd((*file)->fd());
  EXPECT_TRUE(status.has_value());
  const auto kind = archive_kind_from_name(path);
  EXPECT_TRUE(kind.has_value()) << path;
  return list_archive(path, std::move(*file), status->modified, *kind, settings);
}

/// The bytes of one member, read the way its source says.
base::Result<std::string> read_member(const std::string& path, const Member& member) {
  const auto kind = archive_kind_from_name(path);
  base::Result<std::unique_ptr<vfs::ByteReader>> reader = base::fail("no source");
  if (const auto* stored = std::get_if<StoredSource>(&*member.source)) {
    auto file = ArchiveFile::open(path);
    if (!file) return base::fail(file.error());
    auto status = os::stat_fd((*file)->fd());
    reader = open_stored_member(std::move(*file), status->size, stored->offset, member.size);
  } else if (const auto* compressed = std::get_if<CompressedTarSource>(&*member.source)) {
    reader = open_compressed_tar_member(path, kind->codec, compressed->position);
  } else if (std::holds_alternative<WholeStreamSource>(*member.source)) {
    reader = open_whole_stream(path, kind->codec);
  }
  if (!reader) return base::fail(reader.error());
  return read_all(**reader);
}

struct CodecCase {
  const char* format;     // GNU tar --format
  const char* extension;  // of the archive
  const char* compress;   // command that compresses stdin to stdout, or empty
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.format << "." << c.extension; }

class TarOracle : public ::testing::TestWithParam<CodecCase> {};

// Every listing equals what bsdtar lists, and every member reads as bsdtar extracts it.
TEST_P(TarOracle, ListsAndReadsAsBsdtar) {
  const CodecCase& c = GetParam();
  testing_support::TempDir dir;
  dir.write("src/readme.txt", "hello\n");
  dir.write("src/empty", "");
  dir.write("src/caf\xC3\xA9/" + std::string(120, 'n') + ".txt", "a long name");
  std::string big;
  for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919) + ",";
  dir.write("src/sub/deep/big.csv", big);
  const std::string archive = dir.str() + "/a." + c.extension;
  if (std::string(c.format) == "ustar") {
    // ustar cannot hold the long name; leave it out.
    std::filesystem::remove_all(dir.path() / "src/caf\xC3\xA9");
  }
  std::string command = "tar --format=" + std::string(c.format) + " -cf - -C " + shell_quote(dir.str() + "/src") + " .";
  if (*c.compress != '\0') command += " | " + std::string(c.compress);
  run(command + " > " + shell_quote(archive));

  auto listing = list(archive);
  ASSERT_TRUE(listing.has_value()) << listing.error().message;
  EXPECT_TRUE(listing->complete);
  const auto files = table_files(listing->entries);
  EXPECT_EQ(files, bsdtar_files(archive));
  EXPECT_TRUE(listing->entries.at("/sub/deep").is_dir);
  for (const std::string& path : files) {
    auto bytes = read_member(archive, listing->entries.at(path));
    ASSERT_TRUE(bytes.has_value()) << path << ": " << bytes.error().message;
    EXPECT_EQ(*bytes, run("bsdtar -xOf " + shell_quote(archive) + " " + shell_quote("." + path))) << path;
    EXPECT_EQ(listing->entries.at(path).size, bytes->size());
  }
}

std::vector<CodecCase> codec_cases() {
  std::vector<CodecCase> cases;
  for (const char* format : {"ustar", "gnu", "pax"}) {
    cases.push_back({format, "tar", ""});
    cases.push_back({format, "tar.gz", "gzip -c"});
    cases.push_back({format, "tar.bz2", "bzip2 -c"});
    cases.push_back({format, "tar.xz", "xz -c"});
    cases.push_back({format, "tar.zst", "zstd -q -c"});
    cases.push_back({format, "tar.lz", "lzip -c"});
    cases.push_back({format, "tar.lzma", "xz --format=lzma -c"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Codecs, TarOracle, ::testing::ValuesIn(codec_cases()));

// A TAR split in two and each half compressed on its own reads as one stream.
TEST(TarListing, ReadsConcatenatedGzipAndBzip2Streams) {
  for (const std::string tool : {"gzip", "bzip2"}) {
    testing_support::TempDir dir;
    std::string tar = tar_record("one.txt", '0', std::string(3000, 'x')) + tar_record("two.txt", '0', "second");
    tar += tar_end();
    dir.write("a.tar", tar);
    const std::string tar_path = dir.str() + "/a.tar";
    const std::string archive = dir.str() + (tool == "gzip" ? "/a.tar.gz" : "/a.tar.bz2");
    run("(head -c 1000 " + shell_quote(tar_path) + " | " + tool + " -c; tail -c +1001 " + shell_quote(tar_path) +
        " | " + tool + " -c) > " + shell_quote(archive));
    auto listing = list(archive);
    ASSERT_TRUE(listing.has_value()) << listing.error().message;
    ASSERT_EQ(table_files(listing->entries), (std::set<std::string>{"/one.txt", "/two.txt"}));
    auto two = read_member(archive, listing->entries.at("/two.txt"));
    ASSERT_TRUE(two.has_value()) << two.error().message;
    EXPECT_EQ(*two, "second");
  }
}

// Headers no tool writes on request: contiguous files, pax global headers (which count in ordinals), pax
// paths and sizes, GNU long names, special entries and base-256 sizes.
TEST(TarListing, ReadsHandWrittenHeaders) {
  testing_support::TempDir dir;
  std::string tar;
  tar += tar_record("pax_global_header", 'g', pax_record("comment", "hi"));
  tar += tar_record("contig.bin", '7', "seven");
  tar += tar_record("././@LongLink", 'L', std::string(150, 'L') + '\0');
  tar += tar_record("short", '0', "long named");
  tar += tar_record("PaxHeaders/x", 'x', pax_record("path", "dir/from-pax.txt") + pax_record("mtime", "12.5"));
  tar += tar_record("ignored", '0', "pax named", 0755);
  tar += tar_record("link", '2', "");
  std::string base256 = tar_record("b256.txt", '0', "abc");
  base256[124] = static_cast<char>(0x80);
  for (int i = 125; i < 135; ++i) base256[i] = 0;
  base256[135] = 3;
  std::memset(base256.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(base256[i]);
  for (int i = 153; i >= 148; --i, sum >>= 3) base256[i] = static_cast<char>('0' + (sum & 7));
  base256[154] = '\0';
  tar += base256;
  tar += tar_end();
  for (const std::string name : {"h.tar", "h.tar.gz"}) {
    dir.write("h.tar", tar);
    const std::string archive = dir.str() + "/" + name;
    if (name == "h.tar.gz") run("gzip -c " + shell_quote(dir.str() + "/h.tar") + " > " + shell_quote(archive));
    auto listing = list(archive);
    ASSERT_TRUE(listing.has_value()) << listing.error().message;
    const Entries& entries = listing->entries;
    EXPECT_EQ(table_files(entries), (std::set<std::string>{"/contig.bin", "/" + std::string(150, 'L'),
                                                           "/dir/from-pax.txt", "/link", "/b256.txt"}));
    EXPECT_EQ(entries.at("/dir/from-pax.txt").modified, 12'000);
    EXPECT_EQ(entries.at("/dir/from-pax.txt").mode, 0755u);
    EXPECT_EQ(entries.at("/link").source, std::nullopt);
    for (const auto& [path, expected] : std::map<std::string, std::string>{
             {"/contig.bin", "seven"}, {"/" + std::string(150, 'L'), "long named"},
             {"/dir/from-pax.txt", "pax named"}, {"/b256.txt", "abc"}}) {
      auto bytes = read_member(archive, entries.at(path));
      ASSERT_TRUE(bytes.has_value()) << path << ": " << bytes.error().message;
      EXPECT_EQ(*bytes, expected) << archive << path;
    }
    if (name == "h.tar.gz") {
      // The global header is entry 0, so the contiguous file is entry 1.
      EXPECT_EQ(entries.at("/contig.bin").source, MemberSource(CompressedTarSource{1, 1536}));
    } else {
      EXPECT_EQ(entries.at("/contig.bin").source, MemberSource(StoredSource{1536}));
    }
  }
}

TEST(TarListing, EndsAtTheFirstZeroBlockOrAnEmptyFile) {
  testing_support::TempDir dir;
  dir.write("empty.tar", "");
  dir.write("zeros.tar", tar_end() + tar_record("after", '0', "x"));
  for (const char* name : {"empty.tar", "zeros.tar"}) {
    auto listing = list(dir.str() + "/" + name);
    ASSERT_TRUE(listing.has_value()) << listing.error().message;
    EXPECT_TRUE(listing->complete);
    EXPECT_EQ(listing->entries.size(), 1u);
  }
}

TEST(TarListing, FailsOnBrokenInput) {
  testing_support::TempDir dir;
  dir.write("bad.tar", tar_record("a", '0', "x", 0644, 0, 1) + tar_end());
  dir.write("short.tar", tar_record("a", '0', "x").substr(0, 300));
  dir.write("bad.tar.xz", "not xz at all");
  dir.write("bad.tar.gz", "not gzip");
  // An LZMA-alone header asking for a 1 GiB dictionary.
  dir.write("big.lzma", std::string("\x5D\x00\x00\x00\x40", 5) + std::string(8, '\xFF') + std::string(16, '\0'));
  const std::map<std::string, std::string> expected{
      {"bad.tar", "invalid TAR header checksum"},
      {"short.tar", "unexpected end of TAR archive"},
      {"bad.tar.xz", "file format not recognized"},
      {"bad.tar.gz", "incorrect header check"},
      {"big.lzma", "needed memory too big for mem_limit_kb"},
  };
  for (const auto& [name, message] : expected) {
    auto listing = list(dir.str() + "/" + name);
    ASSERT_FALSE(listing.has_value()) << name;
    EXPECT_EQ(listing.error().message, message) << name;
  }
}

TEST(StreamListing, ListsOneMemberOrATarFoundByItsContent) {
  testing_support::TempDir dir;
  dir.write("notes.txt", std::string(100'000, 'n'));
  run("gzip -c " + shell_quote(dir.str() + "/notes.txt") + " > " + shell_quote(dir.str() + "/notes.txt.gz"));
  run("touch -d @1700000000.25 " + shell_quote(dir.str() + "/notes.txt.gz"));
  auto single = list(dir.str() + "/notes.txt.gz");
  ASSERT_TRUE(single.has_value()) << single.error().message;
  const Member& notes = single->entries.at("/notes.txt");
  EXPECT_EQ(notes.size, 100'000u);
  EXPECT_EQ(notes.modified, 1'700'000'000'250);
  auto bytes = read_member(dir.str() + "/notes.txt.gz", notes);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, std::string(100'000, 'n'));

  dir.write("inner.tar", tar_record("x.txt", '0', "inside") + tar_end());
  run("gzip -c " + shell_quote(dir.str() + "/inner.tar") + " > " + shell_quote(dir.str() + "/data.gz"));
  auto tar = list(dir.str() + "/data.gz");
  ASSERT_TRUE(tar.has_value()) << tar.error().message;
  EXPECT_EQ(table_files(tar->entries), std::set<std::string>{"/x.txt"});

  run("gzip -c < /dev/null > " + shell_quote(dir.str() + "/.gz"));
  auto content = list(dir.str() + "/.gz");
  ASSERT_TRUE(content.has_value()) << content.error().message;
  EXPECT_EQ(content->entries.at("/content").size, 0u);
}

// Zero bytes after the last gzip member are padding (some writers fill the last block); anything else
// after a member must be a further member.
TEST(StreamListing, EndsGzipAtTrailingZeroPadding) {
  testing_support::TempDir dir;
  dir.write("a", "first part ");
  dir.write("b", "second part");
  const std::string a = shell_quote(dir.str() + "/a");
  const std::string b = shell_quote(dir.str() + "/b");
  struct Case {
    const char* name;
    std::string command;
    std::optional<std::string> content;  // none: the listing fails with "incorrect header check"
  };
  const std::vector<Case> cases{
      {"padded.gz", "(gzip -c " + a + "; head -c 70000 /dev/zero)", "first part "},
      {"both.gz", "(gzip -c " + a + "; gzip -c " + b + "; head -c 3 /dev/zero)", "first part second part"},
      {"between.gz", "(gzip -c " + a + "; head -c 5 /dev/zero; gzip -c " + b + ")", "first part second part"},
      {"junk.gz", "(gzip -c " + a + "; head -c 5 /dev/zero; printf junk)", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string archive = dir.str() + "/" + c.name;
    run(c.command + " > " + shell_quote(archive));
    auto listing = list(archive);
    if (!c.content) {
      ASSERT_FALSE(listing.has_value()) << c.name;
      EXPECT_EQ(listing.error().message, "incorrect header check") << c.name;
      continue;
    }
    ASSERT_TRUE(listing.has_value()) << c.name << ": " << listing.error().message;
    const std::string member = "/" + std::string(c.name).substr(0, std::string(c.name).find('.'));
    EXPECT_EQ(listing->entries.at(member).size, c.content->size()) << c.name;
    EXPECT_EQ(read_member(archive, listing->entries.at(member)), *c.content) << c.name;
  }
}

/// A clock the test moves by hand.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  BudgetSettings settings(std::uint64_t byte_cap = std::uint64_t{2} << 30) {
    BudgetSettings result;
    result.byte_cap = byte_cap;
    result.clock = [this] { return now; };
    return result;
  }
};

TEST(ListingBudget, StopsIncompleteWhenSpent) {
  testing_support::TempDir dir;
  std::string tar;
  for (int i = 0; i < 40; ++i) tar += tar_record("f" + std::to_string(i), '0', std::string(1000, 'x'));
  dir.write("a.tar", tar + tar_end());
  run("gzip -c " + shell_quote(dir.str() + "/a.tar") + " > " + shell_quote(dir.str() + "/a.tar.gz"));
  dir.write("single", std::string(100'000, 's'));
  run("gzip -c " + shell_quote(dir.str() + "/single") + " > " + shell_quote(dir.str() + "/single.gz"));
  FakeClock clock;
  // A small byte cap stops the compressed TAR part way and the single stream's count with what it saw.
  auto settings = clock.settings(20'000);
  auto partial = list(dir.str() + "/a.tar.gz", settings);
  ASSERT_TRUE(partial.has_value()) << partial.error().message;
  EXPECT_FALSE(partial->complete);
  EXPECT_GT(partial->entries.size(), 2u);
  EXPECT_LT(partial->entries.size(), 41u);
  auto single = list(dir.str() + "/single.gz", settings);
  ASSERT_TRUE(single.has_value()) << single.error().message;
  EXPECT_FALSE(single->complete);
  EXPECT_GT(single->entries.at("/single").size, 20'000u);

  // The probe of a compressed stream may not be refused: there the budget fails the listing.
  auto tight = clock.settings(0);
  tight.time_cap = std::chrono::nanoseconds(-1);
  auto failed = list(dir.str() + "/a.tar.gz", tight);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "listing budget spent");
}

TEST(ListingBudget, TimeSpentAndSupersededByANewerListing) {
  FakeClock clock;
  const BudgetSettings settings = clock.settings();
  const ListingBudget budget = ListingBudget::begin(settings);
  clock.now += std::chrono::milliseconds(500);
  EXPECT_TRUE(budget.check(0).has_value());
  const ListingBudget newer = ListingBudget::begin(settings);
  EXPECT_TRUE(budget.check(0).has_value());  // not yet past 500 ms
  clock.now += std::chrono::milliseconds(1);
  auto superseded = budget.check(0);
  ASSERT_FALSE(superseded.has_value());
  EXPECT_EQ(superseded.error().message, "listing superseded by another archive");
  EXPECT_EQ(superseded.error().kind, base::ErrorKind::other);
  EXPECT_TRUE(newer.check(std::uint64_t{2} << 30).has_value());
  auto bytes_spent = newer.check((std::uint64_t{2} << 30) + 1);
  ASSERT_FALSE(bytes_spent.has_value());
  EXPECT_EQ(bytes_spent.error().kind, base::ErrorKind::limit);
  clock.now += std::chrono::seconds(10);
  auto time_spent = newer.check(0);
  ASSERT_FALSE(time_spent.has_value());
  EXPECT_EQ(time_spent.error().kind, base::ErrorKind::limit);
}

TEST(TarListing, StopsAtTheItemLimit) {
  testing_support::TempDir dir;
  std::string tar;
  for (int i = 0; i < 6; ++i) tar += tar_record("f" + std::to_string(i), '0', "");
  dir.write("a.tar", tar + tar_end());
  BudgetSettings settings;
  settings.max_items = 5;
  auto listing = list(dir.str() + "/a.tar", settings);
  ASSERT_TRUE(listing.has_value());
  EXPECT_FALSE(listing->complete);
  EXPECT_EQ(listing->entries.size(), 6u);  // the root and five files
}

// The real limit on a real stream: 1,000,001 entries (512 MB of headers, gzipped) list the first
// 1,000,000. The clock stands still, so only the item limit can stop the listing.
TEST(TarListing, StopsAtAMillionItems) {
  testing_support::TempDir dir;
  const std::string archive = dir.str() + "/many.tar.gz";
  testing::write_gzipped_tar_of_empty_files(archive, kMaxTarItems + 1);
  FakeClock clock;
  auto listing = list(archive, clock.settings());
  ASSERT_TRUE(listing.has_value()) << listing.error().message;
  EXPECT_FALSE(listing->complete);
  EXPECT_EQ(listing->entries.size(), kMaxTarItems + 1);  // the root and 1,000,000 files
  EXPECT_TRUE(listing->entries.contains("/f0999999"));
  EXPECT_FALSE(listing->entries.contains("/f1000000"));
}

TEST(StoredMember, RefusesAMemberPastTheEndOfTheFile) {
  testing_support::TempDir dir;
  dir.write("a.tar", std::string(1000, 'x'));
  auto file = ArchiveFile::open(dir.str() + "/a.tar");
  ASSERT_TRUE(file.has_value());
  auto reader = open_stored_member(std::move(*file), 1000, 512, 600);
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().message, "corrupt archive (member past its end)");
}

}  // namespace
}  // namespace archive_formats::formats
