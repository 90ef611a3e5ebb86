/*
 * Checks that TAR archives written from an in-memory location can be read by bsdtar and gzip, and
 * that sources or values which do not fit end in an error. The fixture prepares a member list, and
 * its write helper streams that list into a file of the same memory location. The tests inspect
 * the resulting bytes or save them to a temporary folder for the tools. Header fields are tested
 * without the fixture, at the limits of the USTAR layout.
 */
#include "archive_formats/tar_writer.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "vfs_testing/mem_fs.h"

namespace archive_formats::archive {
namespace {

using testing::run;
using testing::shell_quote;
using testing_support::IsOk;

vfs::FileMeta meta_of(vfs::Vfs& location, const std::string& path) { return location.stat(path).value(); }

/// Sources in memory: a folder without a mode, a file of mode 0640, an empty file and a link.
class TarWriterTest : public ::testing::Test {
 protected:
  TarWriterTest() {
    memory->put_folder("/src/Docs");
    memory->put_file("/src/Docs/a.txt", "alpha\n");
    memory->put_file("/src/Docs/empty", "");
    (void)memory->create_symlink("a.txt", "/src/Docs/link");
    members.push_back({meta_of(*memory, "/src/Docs"), "Docs"});
    // With no mode given the writer has to supply one; the listing test expects drwxr-xr-x for
    // this folder.
    members.back().meta.mode.reset();
    members.push_back({meta_of(*memory, "/src/Docs/a.txt"), "Docs/a.txt"});
    // 0100000 marks a regular file and 0640 is its permissions, which the listing must show as
    // -rw-r-----.
    members.back().meta.mode = 0100640;
    members.push_back({meta_of(*memory, "/src/Docs/empty"), "Docs/empty"});
    members.push_back({meta_of(*memory, "/src/Docs/link"), "Docs/link"});
  }

  /// Writes the members into `path` of the memory location, through gzip when asked; its bytes.
  base::Result<std::string> write(const std::string& path, bool gzip) {
    auto opened = memory->open_write(path);
    if (!opened) return base::fail(std::move(opened.error()));
    std::unique_ptr<vfs::ByteWriter> output = std::move(*opened);
    if (gzip) output = gzip_writer(std::move(output));
    if (auto written = write_tar(*memory, members, *output, control); !written) return base::fail(written.error());
    // The writer is still alive here, so write_tar must already have delivered the last bytes,
    // gzip trailer included, when it returns.
    return memory->content(path).value_or("");
  }

  std::shared_ptr<vfs_testing::MemFs> memory = std::make_shared<vfs_testing::MemFs>();
  std::vector<ArchiveEntry> members;
  vfs::OperationControl control;
  testing_support::TempDir dir;
};

TEST_F(TarWriterTest, ToolsReadWhatIsWritten) {
  auto tar = write("/out.tar", false);
  ASSERT_THAT(tar, IsOk());
  EXPECT_EQ(tar->size() % 512, 0u);
  // A TAR ends with two zero blocks of 512 bytes.
  EXPECT_EQ(tar->substr(tar->size() - 1024), std::string(1024, '\0'));
  // Four members, and six bytes of content from "alpha\n". Both are checked before the second
  // write, which uses the same control.
  EXPECT_EQ(control.processed, 4u);
  EXPECT_EQ(control.done, 6u);
  const std::string tar_path = dir.write("out.tar", *tar).string();
  const std::string listing = run("bsdtar -tvf " + shell_quote(tar_path));
  EXPECT_NE(listing.find("drwxr-xr-x"), std::string::npos) << listing;
  EXPECT_NE(listing.find("-rw-r-----"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Docs/link -> a.txt"), std::string::npos) << listing;
  run("mkdir " + shell_quote(dir.str() + "/x") + " && bsdtar -xf " + shell_quote(tar_path) + " -C " +
      shell_quote(dir.str() + "/x"));
  EXPECT_EQ(testing_support::read_file(dir.path() / "x/Docs/a.txt"), "alpha\n");

  // The gzip form holds exactly the same TAR.
  auto gzipped = write("/out.tar.gz", true);
  ASSERT_THAT(gzipped, IsOk());
  // The explicit length keeps the NUL bytes of the literal. The time stamp in the header is zero,
  // so it does not depend on when the archive is written.
  EXPECT_EQ(gzipped->substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10));
  const std::string gz_path = dir.write("out.tar.gz", *gzipped).string();
  run("gzip -t " + shell_quote(gz_path));
  EXPECT_EQ(run("gzip -dc " + shell_quote(gz_path)), *tar);
}

TEST_F(TarWriterTest, SourcesThatChangeFailTheArchive) {
  members = {{meta_of(*memory, "/src/Docs/a.txt"), "a.txt"}};
  // The file holds six bytes: a recorded size of 5 leaves one byte too many, and 7 below leaves
  // one too few.
  members[0].meta.size = 5;
  auto grew = write("/grew.tar", false);
  ASSERT_FALSE(grew.has_value());
  EXPECT_EQ(grew.error().message, "Source grew during archiving");
  members[0].meta.size = 7;
  auto shrank = write("/shrank.tar", false);
  ASSERT_FALSE(shrank.has_value());
  EXPECT_EQ(shrank.error().message, "Source changed during archiving");
}

TEST(UstarHeader, FieldLimits) {
  std::string field(12, '\0');
  // Twelve bytes hold eleven octal digits and a NUL, so the largest value is 8^11 - 1 =
  // 8589934591.
  ASSERT_THAT(ustar_octal(field, 12, 8'589'934'591), IsOk());
  EXPECT_EQ(field, std::string("77777777777\0", 12));
  auto over = ustar_octal(field, 12, 8'589'934'592);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "Value exceeds the USTAR format limit; choose ZIP");

  // The path has 101 characters, one more than the name field holds, so it is split at its slash:
  // 30 go to the prefix at offset 345, 70 to the name at offset 0, and the slash is not stored.
  ArchiveEntry file{vfs::FileMeta{}, std::string(30, 'p') + "/" + std::string(70, 'n')};
  auto split = ustar_header(file);
  ASSERT_THAT(split, IsOk());
  EXPECT_EQ(split->substr(345, 31), std::string(30, 'p') + '\0');
  EXPECT_EQ(split->substr(0, 71), std::string(70, 'n') + '\0');
  EXPECT_EQ(split->substr(100, 8), std::string("0000644\0", 8));

  // Also 101 characters, but with no slash to split at.
  file.name = std::string(101, 'n');
  auto unsplittable = ustar_header(file);
  ASSERT_FALSE(unsplittable.has_value());
  EXPECT_EQ(unsplittable.error().message, "USTAR member path is too long; choose ZIP");

  ArchiveEntry link{vfs::FileMeta{}, "link"};
  link.meta.is_symlink = true;
  // A target may fill its 100-byte field completely; one character more is refused.
  auto long_target = ustar_header(link, std::string(101, 't'));
  ASSERT_FALSE(long_target.has_value());
  EXPECT_EQ(long_target.error().message, "USTAR symlink is too long; choose ZIP");
  ASSERT_THAT(ustar_header(link, std::string(100, 't')), IsOk());
}

}  // namespace
}  // namespace archive_formats::archive
