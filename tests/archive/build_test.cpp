#include "archive/build.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/writer.h"
#include "base/shell_quote.h"
#include "localfs/local_fs.h"
#include "os/item_changes.h"
#include "support/command_output.h"
#include "support/matchers.h"
#include "support/swapper.h"
#include "support/temp_dir.h"
#include "vfs_testing/fault_fs.h"
#include "vfs_testing/mem_fs.h"

namespace archive {
namespace {

namespace fs = std::filesystem;
using base::shell_quote;
using testing::HasSubstr;
using testing::Not;
using testing_support::IsOk;

/// The standard output of `command`; the test fails when it exits with another status than 0.
std::string run(const std::string& command) {
  int status = 0;
  std::string output = testing_support::command_output(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return output;
}

/// A real tree on the local disk: a folder Docs with an executable script, a binary file in a sub-folder,
/// an empty folder, a link to the script and one to the sub-folder, and a file beside it.
class ArchiveBuildTest : public ::testing::Test {
 protected:
  ArchiveBuildTest() {
    dir.write("src/Docs/run.sh", "#!/bin/sh\necho hi\n");
    fs::permissions(dir.path() / "src/Docs/run.sh", fs::perms(0755));
    std::mt19937 random(42);
    std::string binary(300'000, '\0');
    for (char& byte : binary) byte = static_cast<char>(random());
    dir.write("src/Docs/sub/data.bin", binary);
    fs::create_directories(dir.path() / "src/Docs/empty");
    fs::create_symlink("run.sh", dir.path() / "src/Docs/link");
    fs::create_directory_symlink("sub", dir.path() / "src/Docs/sublink");
    dir.write("src/note.txt", "a note\n");
    fs::create_directories(dir.path() / "out");
  }

  std::string src() const { return dir.str() + "/src"; }
  std::string out(const std::string& name) const { return dir.str() + "/out/" + name; }

  /// The entries of the source folder named `names`, as a listing gives them.
  std::vector<vfs::FileMeta> selection(const std::vector<std::string>& names) {
    std::vector<vfs::FileMeta> picked;
    auto listed = local->list_dir(src());
    EXPECT_THAT(listed, IsOk());
    for (const std::string& name : names) {
      for (const vfs::FileMeta& entry : *listed) {
        if (entry.name == name) picked.push_back(entry);
      }
    }
    return picked;
  }

  /// The build's answer; a staging folder left behind fails the test.
  base::Result<Built> build(const std::string& target, const std::string& format,
                            std::optional<std::string> password = std::nullopt,
                            std::vector<std::string> names = {"Docs", "note.txt"}) {
    const std::optional<std::string_view> view = password ? std::optional<std::string_view>(*password) : std::nullopt;
    auto built = build_archive(local, ArchiveRequest{selection(names), target, format, view}, control, pool);
    if (built) {
      EXPECT_FALSE(built->left.has_value()) << built->left->message();
      return std::move(*built);
    }
    EXPECT_FALSE(built.error().left.has_value()) << built.error().left->message();
    return base::fail(std::move(built.error().error));
  }

  /// The names left in the output folder.
  std::vector<std::string> out_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() / "out")) names.push_back(entry.path().filename());
    return names;
  }

  testing_support::TempDir dir;
  runtime::ElasticPool pool;
  std::shared_ptr<vfs::Vfs> local = std::make_shared<localfs::LocalFs>(pool);
  std::shared_ptr<vfs::OperationControl> control = std::make_shared<vfs::OperationControl>();
};

// A ZIP without a password passes every reader's test and unpacks to the same tree, modes included; the
// staging folder is gone and only the archive is left.
TEST_F(ArchiveBuildTest, ZipPassesTheToolsAndUnpacksToTheSameTree) {
  ASSERT_THAT(build(out("a.zip"), "zip"), IsOk());
  EXPECT_THAT(out_names(), testing::ElementsAre("a.zip"));
  EXPECT_EQ(control->items, 8u);
  EXPECT_EQ(control->processed, 8u);
  EXPECT_EQ(control->done, control->total);
  run("unzip -t " + shell_quote(out("a.zip")));
  run("7z t " + shell_quote(out("a.zip")));
  const std::string listing = run("bsdtar -tvf " + shell_quote(out("a.zip")));
  EXPECT_THAT(listing, HasSubstr("-rwxr-xr-x"));
  run("mkdir " + shell_quote(out("x")) + " && cd " + shell_quote(out("x")) + " && unzip -q ../a.zip");
  run("diff -r --no-dereference " + shell_quote(src()) + " " + shell_quote(out("x")));
  EXPECT_EQ(fs::symlink_status(out("x/Docs/run.sh")).permissions(), fs::perms(0755));
}

// With a password every file and link member is AES-256 (AE-2), folders are not encrypted, names stay
// readable, and 7-Zip unpacks the tree with the password.
TEST_F(ArchiveBuildTest, PasswordEncryptsFilesAndLinksButNotFolders) {
  ASSERT_THAT(build(out("secret.zip"), "zip", "pässword 1"), IsOk());
  run("7z t -p'pässword 1' " + shell_quote(out("secret.zip")));
  int status = 0;
  testing_support::command_output("7z t -pwrong " + shell_quote(out("secret.zip")) + " 2>&1", &status);
  EXPECT_NE(status, 0);
  const std::string slt = run("7z l -slt -p'pässword 1' " + shell_quote(out("secret.zip")));
  // One block per member, "Path = " first.
  std::size_t files = 0;
  for (std::size_t at = slt.find("\nPath = "); at != std::string::npos;) {
    const std::size_t next = slt.find("\nPath = ", at + 1);
    const std::string block = slt.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next;
    if (block.find("Folder = +") != std::string::npos) {
      EXPECT_THAT(block, HasSubstr("Encrypted = -"));
      EXPECT_THAT(block, Not(HasSubstr("AES")));
      continue;
    }
    if (block.find("Path = " + out("secret.zip")) != std::string::npos) continue;
    ++files;
    EXPECT_THAT(block, HasSubstr("Encrypted = +")) << block;
    EXPECT_THAT(block, HasSubstr("AES-256")) << block;
    EXPECT_THAT(block, HasSubstr("CRC = \n")) << block;  // AE-2 stores no CRC
  }
  EXPECT_EQ(files, 5u);  // run.sh, data.bin, link, sublink, note.txt
  run("mkdir " + shell_quote(out("x")) + " && 7z x -p'pässword 1' -o" + shell_quote(out("x")) + " " +
      shell_quote(out("secret.zip")));
  run("diff -r --no-dereference " + shell_quote(src()) + " " + shell_quote(out("x")));
}

TEST_F(ArchiveBuildTest, TarAndTarGzPassTheTools) {
  ASSERT_THAT(build(out("a.tar"), "tar"), IsOk());
  ASSERT_THAT(build(out("a.tar.gz"), "tar.gz"), IsOk());
  EXPECT_EQ(fs::file_size(out("a.tar")) % 512, 0u);
  run("gzip -t " + shell_quote(out("a.tar.gz")));
  const std::string listing = run("bsdtar -tvf " + shell_quote(out("a.tar.gz")));
  EXPECT_THAT(listing, HasSubstr("Docs/link -> run.sh"));
  run("mkdir " + shell_quote(out("x")) + " && bsdtar -xf " + shell_quote(out("a.tar")) + " -C " + shell_quote(out("x")));
  run("diff -r --no-dereference " + shell_quote(src()) + " " + shell_quote(out("x")));
}

// The same members give byte for byte the same TAR, plain or inside the gzip member.
TEST_F(ArchiveBuildTest, TarGzDecompressesToExactlyTheTar) {
  std::vector<ArchiveEntry> members;
  for (const vfs::FileMeta& entry : selection({"Docs", "note.txt"})) members.push_back({entry, entry.name});
  for (const char* name : {"run.sh", "sub", "sub/data.bin"}) {
    members.push_back({local->stat(src() + "/Docs/" + name).value(), std::string("Docs/") + name});
  }
  ASSERT_THAT(write_archive(local, {out("a.tar"), out("p1"), "tar", std::nullopt, {}}, members, *control, pool), IsOk());
  ASSERT_THAT(write_archive(local, {out("a.tar.gz"), out("p2"), "tar.gz", std::nullopt, {}}, members, *control, pool),
              IsOk());
  const std::string gz = testing_support::read_file(out("a.tar.gz"));
  EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10));
  EXPECT_EQ(run("gzip -dc " + shell_quote(out("a.tar.gz"))), testing_support::read_file(out("a.tar")));
}

// The request's checks, in their order, before anything is read or written.
TEST_F(ArchiveBuildTest, RefusedRequestsWriteNothing) {
  struct Case {
    std::string target;
    std::string format;
    std::optional<std::string> password;
    std::vector<std::string> names;
    std::string message;
  };
  const std::vector<Case> cases = {
      {out("a.zip"), "ZIP", std::nullopt, {"Docs"}, "Unknown archive format"},
      {out("a.tgz"), "tgz", std::nullopt, {"Docs"}, "Unknown archive format"},
      {out("a.zip"), "zip", "", {"Docs"}, "The password cannot be empty"},
      {out("a.tar.gz"), "tar.gz", "pw", {"Docs"}, "Only ZIP archives can be encrypted"},
      {src() + "/Docs/in.zip", "zip", std::nullopt, {"Docs"}, "Create the archive outside its source folders"},
      {src() + "/Docs", "zip", std::nullopt, {"Docs"}, "Create the archive outside its source folders"},
      {"/", "zip", std::nullopt, {"note.txt"}, "Invalid archive target"},
  };
  for (const Case& item : cases) {
    auto built = build(item.target, item.format, item.password, item.names);
    ASSERT_FALSE(built.has_value()) << item.message;
    EXPECT_EQ(built.error().message, item.message);
  }
  EXPECT_TRUE(out_names().empty());
  EXPECT_FALSE(fs::exists(src() + "/Docs/in.zip"));
}

// Member names: the rules of the scan, and duplicates compared byte for byte.
TEST(MemberNames, Rules) {
  for (const char* accepted : {"Docs", "Docs/a/b.txt", "README", "a:b?.txt", "Ünïcode/名前"}) {
    EXPECT_TRUE(check_member_name(accepted)) << accepted;
  }
  for (const std::string& refused : {std::string("x\\y"), std::string("/abs"), std::string("a//b"), std::string("a/"),
                                    std::string("./a"), std::string("a/.."), std::string("bell\a"),
                                    std::string("c1\u0085"), std::string("del\x7f"), std::string("bad\xff"),
                                    std::string("shown\uFFFD"), std::string("")}) {
    EXPECT_FALSE(check_member_name(refused)) << refused;
  }
}

TEST_F(ArchiveBuildTest, DuplicateNamesAreRefusedCaseDiffersIsNot) {
  std::vector<vfs::FileMeta> twice = selection({"note.txt", "note.txt"});
  auto built = build_archive(local, ArchiveRequest{twice, out("a.zip"), "zip", std::nullopt}, control, pool);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().error.message, "Duplicate archive member: note.txt");
  dir.write("src/NOTE.txt", "other\n");
  ASSERT_THAT(build(out("b.zip"), "zip", std::nullopt, {"note.txt", "NOTE.txt"}), IsOk());
  EXPECT_THAT(out_names(), testing::ElementsAre("b.zip"));
}

// A target that exists by the time the payload is renamed is never replaced; the staging folder goes.
TEST_F(ArchiveBuildTest, AnExistingTargetIsNeverOverwritten) {
  dir.write("out/a.zip", "mine");
  auto built = build(out("a.zip"), "zip");
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().kind, base::ErrorKind::already_exists);
  EXPECT_EQ(testing_support::read_file(out("a.zip")), "mine");
  EXPECT_THAT(out_names(), testing::ElementsAre("a.zip"));
}

// A cancelled build ends with "cancelled" and leaves neither the archive nor the staging folder.
TEST_F(ArchiveBuildTest, CancelLeavesNoPartialFile) {
  control->cancel();
  auto built = build(out("a.tar"), "tar", std::nullopt, {"note.txt"});
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message, "cancelled");
  EXPECT_TRUE(out_names().empty());
}

// Cancelled while a file's data is being read, the build stops at its next block; a write that fails ends
// it too. Neither leaves anything beside the sources.
TEST_F(ArchiveBuildTest, CancelDuringAFileAndAFailedWriteLeaveNothing) {
  dir.write("src/big.bin", std::string(1 << 20, 'b'));
  auto faults = std::make_shared<vfs_testing::FaultFs>(local);
  faults->add({vfs_testing::Fault::Kind::hang, "read", src() + "/big.bin"});
  const vfs::FileMeta big = local->stat(src() + "/big.bin").value();
  auto running = std::async(std::launch::async, [&] {
    return build_archive(faults, ArchiveRequest{{big}, out("big.zip"), "zip", std::nullopt}, control, pool);
  });
  ASSERT_TRUE(faults->wait_for_hung(1, std::chrono::seconds(60)));
  control->cancel();
  faults->release();
  auto cancelled = running.get();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().error.message, "cancelled");
  EXPECT_LE(control->done, 64u * 1024);
  EXPECT_TRUE(out_names().empty());

  auto failing = std::make_shared<vfs_testing::FaultFs>(local);
  failing->fail_writes_after(1000);
  control = std::make_shared<vfs::OperationControl>();
  auto failed = build_archive(failing, ArchiveRequest{{big}, out("big.tar"), "tar", std::nullopt}, control, pool);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().error.kind, base::ErrorKind::unreachable);
  EXPECT_TRUE(out_names().empty());
}

// A source changed after the scan fails the comparison after writing; nothing reaches the target.
TEST_F(ArchiveBuildTest, ASourceChangedAfterTheScanIsNotPlaced) {
  std::vector<vfs::FileMeta> note = selection({"note.txt"});
  dir.write("src/note.txt", "a longer note\n");
  auto built = build_archive(local, ArchiveRequest{note, out("a.zip"), "zip", std::nullopt}, control, pool);
  ASSERT_FALSE(built.has_value());
  EXPECT_THAT(built.error().error.message, HasSubstr("changed since its metadata was captured"));
  EXPECT_TRUE(out_names().empty());
}

// The target's folder opened once by the caller: traded for a link to an outside folder over and over while
// archives are built into it, nothing is ever written into the outside folder, and each archive is found
// whole in the folder that was opened, with no hidden staging beside it.
TEST_F(ArchiveBuildTest, AnOpenedTargetFolderTradedForALinkLeadsNowhereElse) {
  dir.write("outside/mine.txt", "mine");
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "link");
  const std::map<std::string, std::string> outside_before = testing_support::outside_state(dir.path() / "outside");
  constexpr int kRuns = 12;
  const std::string formats[] = {"zip", "tar", "tar.gz"};
  int exchanges = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    const std::string format = formats[run % 3];
    const std::string name = "a" + std::to_string(run) + "." + format;
    auto opened = os::open_folder_nofollow_at(os::kCurrentFolder, dir.str() + "/out");
    ASSERT_TRUE(opened.has_value());
    ArchiveRequest request{selection({"Docs", "note.txt"}), out(name), format, std::nullopt};
    request.destination = opened->get();
    request.destination_path = dir.str() + "/out";
    testing_support::Swapper swapper(dir.str() + "/out", dir.str() + "/link");
    auto built = build_archive(local, request, control, pool);
    exchanges += swapper.stop();
    ASSERT_TRUE(built.has_value()) << built.error().error.message;
    EXPECT_FALSE(built->left.has_value());
    EXPECT_EQ(testing_support::outside_state(dir.path() / "outside"), outside_before);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "out" / name));
  }
  std::vector<std::string> names = out_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kRuns)) << testing::PrintToString(names);
  for (const std::string& left : names) EXPECT_NE(left.front(), '.') << left;
  EXPECT_GT(exchanges, 0) << "the swapper never traded the folder while an archive was built";
}

// A location whose files appear only once their writer is shut down and that renames nothing (as an FTP
// server): the archive is written at its name directly, never seen there before it is whole, and removed
// again when a source changed before the proof after writing.
TEST(ArchiveOnAWholeFileLocation, AppearsOnlyWholeAndGoesWhenASourceChanged) {
  runtime::ElasticPool pool;
  auto memory = std::make_shared<vfs_testing::MemFs>(vfs_testing::MemFsOptions{.writes_appear_on_shutdown = true});
  memory->put_file("/src/a.txt", "some text\n");
  memory->put_folder("/out");
  auto server = std::make_shared<vfs_testing::FaultFs>(memory);
  server->add({vfs_testing::Fault::Kind::unsupported, "rename", ""});
  const auto names_in_out = [&] {
    std::vector<std::string> names;
    const std::vector<vfs::FileMeta> listed = memory->list_dir("/out").value();
    for (const vfs::FileMeta& entry : listed) names.push_back(entry.name);
    return names;
  };
  const vfs::FileMeta source = memory->stat("/src/a.txt").value();
  auto control = std::make_shared<vfs::OperationControl>();
  auto built = build_archive(server, ArchiveRequest{{source}, "/out/a.zip", "zip", std::nullopt}, control, pool);
  ASSERT_TRUE(built.has_value()) << built.error().error.message;
  EXPECT_THAT(names_in_out(), testing::ElementsAre("a.zip"));
  EXPECT_EQ(memory->content("/out/a.zip").value_or("").substr(0, 2), "PK");

  server->add({vfs_testing::Fault::Kind::hang, "shutdown", ""});
  auto running = std::async(std::launch::async, [&] {
    return build_archive(server, ArchiveRequest{{source}, "/out/b.zip", "zip", std::nullopt}, control, pool);
  });
  ASSERT_TRUE(server->wait_for_hung(1, std::chrono::seconds(60)));
  EXPECT_THAT(names_in_out(), testing::ElementsAre("a.zip"));
  memory->append("/src/a.txt", "more\n");
  server->release();
  auto changed = running.get();
  ASSERT_FALSE(changed.has_value());
  EXPECT_THAT(changed.error().error.message, HasSubstr("changed since its metadata was captured"));
  EXPECT_FALSE(changed.error().left.has_value());
  EXPECT_THAT(names_in_out(), testing::ElementsAre("a.zip"));
}

}  // namespace
}  // namespace archive
