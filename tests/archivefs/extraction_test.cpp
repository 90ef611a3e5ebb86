/*
 * Unpacks archives made at run time and compares the staged result with what the usual
 * command-line tools give, or checks the error and what is left on disk. Apart from the
 * folder-name table, the tests go through one helper that opens the archive and the destination
 * and then extracts into a staging folder below the target. That folder lives as long as the
 * returned object, so a test must hold the object while it reads the payload. The fixture class
 * supplies a source tree that the tools pack; the size and cancellation tests make their own
 * input.
 */
#include "archive_formats/extraction.h"

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace archive_formats::extract {
namespace {

namespace fs = std::filesystem;
using testing::run;
using testing::shell_quote;
using testing_support::IsOk;

/// The folders below `target` whose names begin ".plovik-extract-".
std::vector<std::string> temporary_folders(const fs::path& target) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(target)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".plovik-extract-")) found.push_back(name);
  }
  return found;
}

/// Unpacks `archive` into a staged folder of `target`; the folder stays until the answer is dropped. A
/// failure that leaves the staging behind fails the test.
base::Result<Unpacked> unpack(const fs::path& archive, const fs::path& target,
                              std::shared_ptr<vfs::OperationControl> control = nullptr) {
  // Extraction is handed a control even when the test has no interest in progress or cancelling.
  if (!control) control = std::make_shared<vfs::OperationControl>();
  auto opened = open_archive(archive.string());
  if (!opened) return base::fail(std::move(opened.error()));
  auto destination = open_destination(target.string());
  if (!destination) return base::fail(std::move(destination.error()));
  auto unpacked = extract_to_staging(*opened, destination->get(), target.string(), std::move(control), nullptr);
  if (unpacked) return std::move(*unpacked);
  // A non-fatal check, because the ASSERT macros need a function that returns void; the error
  // itself still goes back to the caller for its own checks.
  EXPECT_FALSE(unpacked.error().left.has_value()) << unpacked.error().left->message();
  return base::fail(std::move(unpacked.error().error));
}

/// Every file below `folder` with its permission bits, one "mode path" line each, sorted.
std::string file_modes(const fs::path& folder) {
  // Changing into the folder first makes the paths relative, so that listings of two different
  // roots can be equal. find reports in directory order, which may differ between equal trees,
  // hence the sort, by bytes whatever the locale.
  return run("cd " + shell_quote(folder.string()) + " && find . -type f -printf '%m %p\\n' | LC_ALL=C sort");
}

// Holds a tree that mixes the cases an extractor may get wrong: an empty file, an executable, a
// file larger than common buffers, an odd name and empty folders. Tests may add to the tree, since
// SetUp builds a new one per test.
class ExtractionMatchesTheTools : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path tree = dir.path() / "tree";
    dir.write("tree/docs/readme.txt", "hello\n");
    dir.write("tree/docs/empty.txt", "");
    dir.write("tree/bin/run.sh", "#!/bin/sh\necho hi\n");
    fs::permissions(tree / "bin/run.sh", fs::perms(0755));
    std::string big;
    // The pattern repeats after 251 bytes, which divides no power of two, so a lost or shifted 32
    // KiB block changes the bytes that follow. Byte 0 is 0 and byte 1 is 7919 % 251 = 138. The ull
    // suffix is needed: 299,999 * 7919 is about 2.38 billion, too much for a 32-bit int.
    for (int i = 0; i < 300'000; ++i) big += static_cast<char>((i * 7919ull) % 251);
    dir.write("tree/data/big.bin", big);
    dir.write("tree/odd name: x?.txt", "odd");
    // No file lies below these two, so they come out only if folder entries themselves are
    // extracted.
    fs::create_directories(tree / "empty/inner");
  }
  testing_support::TempDir dir;
};

// Packs the tree with a tool, unpacks it once with a reference tool and once with the code under
// test, then compares names, bytes and modes.
TEST_F(ExtractionMatchesTheTools, EveryKindGivesTheTreeTheToolsGive) {
  struct Case {
    std::string archive;
    std::string create;     // run in the tree, "{}" for the archive
    std::string reference;  // run in an empty folder, "{}" for the archive
  };
  const std::string bsdtar = "bsdtar -xf {} --no-same-owner";
  const std::vector<Case> cases = {
      // bsdtar reads no Deflate64.
      {"set.zip", "7z a -tzip -mm=Deflate64 {} . >/dev/null", "7z x {} >/dev/null"},
      {"plain.zip", "zip -qr {} .", bsdtar},
      {"set.tar", "bsdtar -cf {} .", bsdtar},
      {"set.tar.gz", "bsdtar -czf {} .", bsdtar},
      {"set.tar.bz2", "bsdtar -cjf {} .", bsdtar},
      {"set.tar.xz", "bsdtar -cJf {} .", bsdtar},
      {"set.tar.zst", "bsdtar --zstd -cf {} .", bsdtar},
      {"set.tar.lz", "bsdtar --lzip -cf {} .", bsdtar},
      {"set.tar.lzma", "bsdtar --lzma -cf {} .", bsdtar},
      {"lzma2.7z", "7z a -m0=LZMA2 {} . >/dev/null", bsdtar},
      {"lzma.7z", "7z a -m0=LZMA {} . >/dev/null", bsdtar},
      {"ppmd.7z", "7z a -m0=PPMd {} . >/dev/null", bsdtar},
      {"bcj.7z", "7z a -m0=BCJ -m1=LZMA {} . >/dev/null", bsdtar},
      {"mszip.cab", "gcab -cz {} docs/readme.txt data/big.bin docs/empty.txt", "cabextract -q {}"},
  };
  // The mask belongs to the process and is inherited by the shells that run starts. With 0 it
  // strips no permission bits on either side, so the mode comparison sees what the extractors
  // asked for.
  const mode_t old_mask = ::umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const fs::path archive = dir.path() / c.archive;
    // Replaces the first "{}" only, which suffices as the commands hold one each. A command
    // without it would make replace throw, since find then gives npos.
    const auto with_archive = [&](std::string command) {
      return command.replace(command.find("{}"), 2, shell_quote(archive.string()));
    };
    // Packing from inside the tree gives relative member names, and the archive lies outside the
    // tree so that it cannot pack itself.
    run("cd " + shell_quote((dir.path() / "tree").string()) + " && " + with_archive(c.create));
    const fs::path target = dir.path() / ("into-" + c.archive);
    const fs::path reference = dir.path() / ("reference-" + c.archive);
    fs::create_directories(target);
    fs::create_directories(reference);
    run("cd " + shell_quote(reference.string()) + " && " + with_archive(c.reference));
    auto unpacked = unpack(archive, target);
    ASSERT_THAT(unpacked, IsOk());
    // diff exits with 1 when the trees differ, and run turns that status into a test failure, so
    // its output needs no look here.
    run("diff -r " + shell_quote(unpacked->payload_path()) + " " + shell_quote(reference.string()));
    // Cabinets carry DOS attributes and no Unix modes, so the bits of their files are the
    // extractor's own choice.
    if (!c.archive.ends_with(".cab")) {
      EXPECT_EQ(file_modes(unpacked->payload_path()), file_modes(reference));
    }
    // discard answers with an error or nothing. The empty target then shows that the staging
    // folder really went.
    EXPECT_EQ(unpacked->discard(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(target));
  }
  ::umask(old_mask);
}

// A .gz name does not say whether a TAR is inside, so the decompressed content settles it:
// archive.gz gives the tree, dump.sql.gz a single file named dump.sql. A .zip name is taken at its
// word, so TAR bytes in data.zip must fail as a broken Zip.
TEST_F(ExtractionMatchesTheTools, ContentDecidesOnlyInsideACompressedStream) {
  const fs::path tree = dir.path() / "tree";
  run("cd " + shell_quote(tree.string()) + " && bsdtar -cf ../inner.tar . && gzip -c ../inner.tar > ../archive.gz" +
      " && cp ../inner.tar ../data.zip && printf 'select 1;' | gzip -c > ../dump.sql.gz");
  const fs::path target = dir.path() / "target";
  fs::create_directories(target);

  auto as_tar = unpack(dir.path() / "archive.gz", target);
  ASSERT_THAT(as_tar, IsOk());
  EXPECT_EQ(testing_support::read_file(fs::path(as_tar->payload_path()) / "docs/readme.txt"), "hello\n");

  auto single = unpack(dir.path() / "dump.sql.gz", target);
  ASSERT_THAT(single, IsOk());
  EXPECT_EQ(testing_support::read_file(fs::path(single->payload_path()) / "dump.sql"), "select 1;");

  auto not_zip = unpack(dir.path() / "data.zip", target);
  ASSERT_FALSE(not_zip.has_value());
  EXPECT_TRUE(not_zip.error().message.starts_with("invalid Zip archive: ")) << not_zip.error().message;
}

TEST_F(ExtractionMatchesTheTools, FailuresLeaveNoTemporaryFolder) {
  const fs::path tree = dir.path() / "tree";
  fs::create_symlink("docs/readme.txt", tree / "zlink");
  // The second archive packs docs alone, so the link at the top of the tree cannot be the reason
  // it fails.
  run("cd " + shell_quote(tree.string()) + " && bsdtar -cf ../links.tar . && bsdtar -czf ../damaged.tar.gz docs");
  // Spoil the gzip trailer's CRC: every member is complete, only the final drain can tell.
  run("printf '\\x00\\x00\\x00\\x00' | dd of=" + shell_quote((dir.path() / "damaged.tar.gz").string()) +
      " bs=1 seek=$(($(stat -c %s " + shell_quote((dir.path() / "damaged.tar.gz").string()) +
      ") - 8)) conv=notrunc status=none");
  const fs::path target = dir.path() / "target";
  // Something already in the target, so that a clean-up which removed more than its own staging
  // folder would show below.
  dir.write("target/kept.txt", "kept");

  auto links = unpack(dir.path() / "links.tar", target);
  ASSERT_FALSE(links.has_value());
  EXPECT_EQ(links.error().message, "Archive contains a link or special entry");

  auto damaged = unpack(dir.path() / "damaged.tar.gz", target);
  ASSERT_FALSE(damaged.has_value());

  testing::write_zip_of_empty_files((dir.path() / "many.zip").string(), kEntryLimit + 1);
  auto many = unpack(dir.path() / "many.zip", target);
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().message, "Archive entry limit reached");

  EXPECT_TRUE(temporary_folders(target).empty());
  EXPECT_EQ(fs::directory_iterator(target)->path().filename(), "kept.txt");
}

// The counterpart of many.zip above: exactly the limit must pass, one more must not.
TEST(Extraction, ZipAtTheEntryLimitIsWhole) {
  testing_support::TempDir dir;
  testing::write_zip_of_empty_files((dir.path() / "full.zip").string(), kEntryLimit);
  auto full = unpack(dir.path() / "full.zip", dir.path());
  ASSERT_THAT(full, IsOk());
  // Names count from 0, so with a limit of 100,000 they end at f0099999. That count is past
  // 65,535, so the fixture also writes ZIP64 end records.
  EXPECT_TRUE(fs::exists(fs::path(full->payload_path()) / "f0099999"));
}

TEST(Extraction, TarWritesTheFirstHundredThousandMembersThenStops) {
  testing_support::TempDir dir;
  testing::write_gzipped_tar_of_empty_files((dir.path() / "many.tar.gz").string(), kEntryLimit + 1);
  auto control = std::make_shared<vfs::OperationControl>();
  auto many = unpack(dir.path() / "many.tar.gz", dir.path(), control);
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().message, "Archive entry limit reached");
  // The members up to the limit were processed before the one beyond it stopped the run.
  EXPECT_EQ(control->processed, kEntryLimit);
  // The archive itself lies in the target here, so the check is for staging folders and not for an
  // empty target.
  EXPECT_TRUE(temporary_folders(dir.path()).empty());
}

TEST(Extraction, CancellingDuringALongMemberLeavesNothing) {
  testing_support::TempDir dir;
  const fs::path archive = dir.path() / "zeros.bin.gz";
  // One GiB keeps the extraction busy long enough for the cancel to arrive midway; had it finished
  // first, the answer would be a success and the test would fail.
  run("head -c 1G /dev/zero | gzip -1 > " + shell_quote(archive.string()));
  const fs::path target = dir.path() / "target";
  fs::create_directories(target);
  auto control = std::make_shared<vfs::OperationControl>();
  // The lambda borrows the locals above. That holds even if an assertion leaves the test early,
  // because the destructor of a future from std::async waits for the task, and this one is
  // destroyed before them.
  auto running = std::async(std::launch::async, [&] { return unpack(archive, target, control); });
  // Waits for the first bytes, so that the cancel hits a member being written and not an
  // extraction yet to start.
  ASSERT_TRUE(testing_support::eventually([&] { return control->done.load() > 0; }));
  control->cancel();
  // Read after the cancel: the extraction may write more while this thread waits for a core between the two.
  const std::uint64_t at_cancel = control->done.load();
  auto answer = running.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, base::ErrorKind::cancelled);
  // A piece that had passed its cancel check may still be written, but no second one.
  EXPECT_LE(control->done.load() - at_cancel, kPieceSize);
  EXPECT_TRUE(fs::is_empty(target));
}

TEST(Extraction, FolderNames) {
  // Endings match in any letter case, while the rest of the name keeps its own. A name that is
  // nothing but the ending falls back to "Archive", and so does "...zip", which would leave "..",
  // the parent folder.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"photos.tar.gz", "photos"}, {"Backup.TAR.GZ", "Backup"}, {"report.final.zip", "report.final"},
      {"notes.7z", "notes"},       {".zip", "Archive"},         {".tar.gz", "Archive"},
      {"plain", "plain"},          {"...zip", "Archive"},
  };
  for (const auto& [name, folder] : cases) EXPECT_EQ(extract_folder_name(name), folder) << name;
}

}  // namespace
}  // namespace archive_formats::extract
