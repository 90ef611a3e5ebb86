/*
 * Checks ZIP output by parsing the written bytes with a small reader of its own, so a mistake in
 * the writer cannot be hidden by a matching one in the library. read_directory starts at the end
 * record, finds the central directory and walks its headers; the tests then compare the names,
 * modes and ZIP64 marks it collects. Archives with many or small members are built in memory
 * through zip_of. The 4 GiB case goes through write_archive to real files, because unzip and 7z
 * must open the result.
 */
#include "archive/zip_writer.h"

#include <cstdlib>
#include <unistd.h>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/writer.h"
#include "base/shell_quote.h"
#include "localfs/local_fs.h"
#include "support/command_output.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "vfs_testing/mem_fs.h"

namespace archive {
namespace {

namespace fs = std::filesystem;
using base::shell_quote;
using testing_support::IsOk;

// Builds the number from its highest byte down, so the bytes 50 4b 01 02 give 0x02014b50. The
// width may be at most 8. Access through at() makes an offset past the end throw and fail the test
// instead of reading foreign memory.
std::uint64_t read_le(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

/// What the central directory of a ZIP says of each member, and whether ZIP64 end records precede the end.
struct CentralEntry {
  std::string name;
  // Set when the header carries an extra field with id 0x0001, the ZIP64 one.
  bool zip64 = false;
  // The external attributes as stored; the Unix mode sits in the upper 16 bits.
  std::uint32_t external = 0;
};
struct Directory {
  std::vector<CentralEntry> entries;
  bool zip64_end = false;
};

Directory read_directory(const std::string& zip) {
  Directory directory;
  // The end record is 22 bytes long only without an archive comment, so this reader holds for
  // archives that have none. With fewer than 22 bytes the subtraction wraps around and the next
  // read throws.
  const std::size_t end = zip.size() - 22;
  EXPECT_EQ(read_le(zip, end, 4), 0x06054b50u);
  std::uint64_t start = read_le(zip, end + 16, 4);
  // The ZIP64 locator takes the 20 bytes right before the end record. It leads to the ZIP64 end
  // record, whose 64-bit directory offset replaces the 32-bit one read above.
  if (end >= 20 && read_le(zip, end - 20, 4) == 0x07064b50u) {
    directory.zip64_end = true;
    const std::uint64_t record = read_le(zip, end - 20 + 8, 8);
    start = read_le(zip, record + 48, 8);
  }
  // The walk ends at the first signature that is not a central header. The entries are therefore
  // counted from the headers themselves, not taken from the count in the end record.
  for (std::size_t at = start; read_le(zip, at, 4) == 0x02014b50u;) {
    const std::size_t name_size = read_le(zip, at + 28, 2);
    const std::size_t extra_size = read_le(zip, at + 30, 2);
    CentralEntry entry{zip.substr(at + 46, name_size), false, static_cast<std::uint32_t>(read_le(zip, at + 38, 4))};
    // Each extra field is a 2-byte id, a 2-byte size and that many bytes of data, hence the step
    // of 4 plus the size.
    for (std::size_t extra = at + 46 + name_size; extra < at + 46 + name_size + extra_size;) {
      if (read_le(zip, extra, 2) == 0x0001) entry.zip64 = true;
      extra += 4 + read_le(zip, extra + 2, 2);
    }
    directory.entries.push_back(std::move(entry));
    // A header has 46 fixed bytes, then name, extra fields and comment; leaving out one of the
    // three lengths would land the next read inside this entry.
    at += 46 + name_size + extra_size + read_le(zip, at + 32, 2);
  }
  return directory;
}

/// Writes `members` of `source` as ZIP into a memory file and answers its bytes.
std::string zip_of(vfs::Vfs& source, const std::vector<ArchiveEntry>& members) {
  vfs_testing::MemFs out;
  auto writer = out.open_write("/out.zip");
  EXPECT_THAT(writer, IsOk());
  vfs::OperationControl control;
  EXPECT_THAT(write_zip(source, members, **writer, std::nullopt, control), IsOk());
  return out.content("/out.zip").value_or("");
}

// Only a member of at least 0xFFFFFFFF bytes carries ZIP64 sizes, and the end records stay classic while
// every count and offset fits; the tools read the large member back.
TEST(ZipWriterTest, Zip64OnlyOnMembersOfAtLeast4GiB) {
  const fs::path shm = "/dev/shm";
  std::error_code error;
  const fs::space_info space = fs::space(shm, error);
  if (error || space.available < (64u << 20)) GTEST_FAIL() << "/dev/shm is missing or has less than 64 MiB free";
  // The process id keeps test runs at the same time out of each other's folder.
  const fs::path folder = shm / ("plovik-zip64-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // Removes the folder also when an ASSERT returns early. Being declared before the pool and the
  // file system, it is destroyed after them.
  struct Cleanup {
    fs::path path;
    ~Cleanup() { fs::remove_all(path); }
  } cleanup{folder};
  {
    std::ofstream big(folder / "big");
    big.close();
    // 0xFFFFFFFF is the smallest size that needs ZIP64, since the 32-bit field uses this very
    // value as the mark for "see the extra field".
    fs::resize_file(folder / "big", 0xFFFFFFFFull);  // sparse: no memory taken
    // The stream closes at the end of this block, so the six bytes are on disk before stat takes
    // the size below.
    std::ofstream small(folder / "small.txt");
    small << "small\n";
  }
  runtime::ElasticPool pool;
  auto local = std::make_shared<localfs::LocalFs>(pool);
  std::vector<ArchiveEntry> members = {{local->stat((folder / "big").string()).value(), "big"},
                                       {local->stat((folder / "small.txt").string()).value(), "small.txt"}};
  vfs::OperationControl control;
  const std::string target = (folder / "out.zip").string();
  ASSERT_THAT(write_archive(local, {target, (folder / "payload").string(), "zip", std::nullopt, {}}, members, control,
                            pool),
              IsOk());
  // Progress counts the source bytes of both members: 4,294,967,295 and the 6 of "small\n".
  EXPECT_EQ(control.done, 0xFFFFFFFFull + 6);
  const Directory directory = read_directory(testing_support::read_file(target));
  ASSERT_EQ(directory.entries.size(), 2u);
  EXPECT_TRUE(directory.entries[0].zip64);
  EXPECT_FALSE(directory.entries[1].zip64);
  EXPECT_FALSE(directory.zip64_end);
  int status = 0;
  const std::string tested = testing_support::command_output("unzip -t " + shell_quote(target) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << tested;
  const std::string listed = testing_support::command_output("7z l -slt " + shell_quote(target) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << listed;
  EXPECT_THAT(listed, testing::HasSubstr("Size = 4294967295"));
}

// More than 65,534 members need the ZIP64 end records; fewer do not.
TEST(ZipWriterTest, Zip64EndRecordsOnlyWhenTheCountNeedsThem) {
  vfs_testing::MemFs source;
  source.put_folder("/d");
  const vfs::FileMeta folder = source.stat("/d").value();
  // The 16-bit count reserves 65,535 as its ZIP64 mark, so 65,534 is the largest count that stays
  // classic.
  for (std::size_t count : {std::size_t{65'534}, std::size_t{100'000}}) {
    std::vector<ArchiveEntry> members;
    // All members share the metadata of one folder and differ only in name, which makes a large
    // count cheap: no contents are read.
    for (std::size_t i = 0; i < count; ++i) members.push_back({folder, "d" + std::to_string(i)});
    const Directory directory = read_directory(zip_of(source, members));
    EXPECT_EQ(directory.entries.size(), count);
    EXPECT_EQ(directory.zip64_end, count == 100'000) << count;
  }
}

// A folder without a mode gets 0o755 and the folder bits, a link the link bits; names keep "/" for folders.
TEST(ZipWriterTest, ModesAndNames) {
  vfs_testing::MemFs source;
  source.put_folder("/d");
  source.put_file("/d/f", "x");
  ASSERT_THAT(source.create_symlink("f", "/d/l"), IsOk());
  std::vector<ArchiveEntry> members = {{source.stat("/d").value(), "d"},
                                       {source.stat("/d/f").value(), "d/f"},
                                       {source.stat("/d/l").value(), "d/l"}};
  // Without a mode the writer has to supply the permissions and take the type bits from the kind
  // of item.
  members[0].meta.mode.reset();
  members[1].meta.mode = 0100600;
  members[2].meta.mode.reset();
  const Directory directory = read_directory(zip_of(source, members));
  ASSERT_EQ(directory.entries.size(), 3u);
  EXPECT_EQ(directory.entries[0].name, "d/");
  EXPECT_EQ(directory.entries[0].external >> 16, 040755u);
  EXPECT_EQ(directory.entries[1].external >> 16, 0100600u);
  EXPECT_EQ(directory.entries[2].external >> 16, 0120644u);
}

// DOS times: local time, seconds halved down, and 1980-01-01 00:00:00 for none or a year before 1980.
TEST(ZipWriterTest, DosTimes) {
  // Date 0x21 is year 0 (1980) shifted by 9, month 1 shifted by 5, and day 1: 32 + 1.
  const DosTime earliest{0, 0x21};
  auto local_millis = [](int year, int month, int day, int hour, int minute, int second) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    // Lets mktime work out whether daylight saving applies. As both sides use local time, the
    // expectations hold in any time zone.
    when.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&when)) * 1000;
  };
  EXPECT_EQ(dos_time(std::nullopt).date, earliest.date);
  EXPECT_EQ(dos_time(local_millis(1975, 6, 1, 12, 0, 0)).date, earliest.date);
  EXPECT_EQ(dos_time(local_millis(1975, 6, 1, 12, 0, 0)).time, 0u);
  // The extra 999 ms must not round up: 59 / 2 gives 29, which reads back as second 58.
  const DosTime late = dos_time(local_millis(2024, 3, 9, 10, 15, 59) + 999);
  EXPECT_EQ(late.time, (10u << 11) | (15u << 5) | 29u);  // 10:15:58
  EXPECT_EQ(late.date, ((2024u - 1980u) << 9) | (3u << 5) | 9u);
}

}  // namespace
}  // namespace archive
