/*
 * Exercises WebDavFs against two servers. With lighttpd the results are checked on the server's
 * own disk; the scripted server supplies answers that are partial, failing or cut short, and its
 * log shows which requests were made. An upload runs through both: open_write checks that the
 * target is free, the writer holds the bytes back, and shutdown sends them to a temporary name and
 * then moves that to the target. Nothing is stored under the final name before shutdown.
 */
#include "webdav/webdav_fs.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lighttpd_peer.h"
#include "support/http_peer.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "vfs/operation_control.h"
#include "webdav_servers.h"

namespace webdav {
namespace {

namespace fs = std::filesystem;
using base::ErrorKind;
using testing_support::FailsWith;
using testing_support::HasValue;
using testing_support::IsOk;

// Comes both from the check in open_write and from a refusal at the end of an upload, so the tests
// match one text for either.
constexpr const char* kExists = "WebDAV: destination already exists or the source changed (412)";

// The i / 7 term keeps the bytes from simply repeating every 256: index 0 gives 0 and index 256
// gives 36. A misplaced block would otherwise go unnoticed.
std::string pattern(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return content;
}

// A write may take fewer bytes than offered, so the loop moves on by the count that was returned.
base::Status write_all(vfs::ByteWriter& writer, std::string_view content) {
  while (!content.empty()) {
    auto written = writer.write(content.data(), content.size());
    if (!written) return base::fail(written.error());
    content.remove_prefix(*written);
  }
  return {};
}

// Only shutdown puts the file on the server. If a write fails, the writer is dropped without it.
base::Status upload(vfs::Vfs& location, const std::string& path, std::string_view content) {
  auto writer = location.open_write(path);
  if (!writer) return base::fail(writer.error());
  if (auto written = write_all(**writer, content); !written) return written;
  return (*writer)->shutdown();
}

// Failures are recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The caller goes on with the bytes read so far, or with an empty string if opening failed.
std::string download(vfs::Vfs& location, const std::string& path) {
  auto reader = location.open_read(path);
  EXPECT_THAT(reader, IsOk());
  if (!reader) return {};
  std::string content;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    auto count = (*reader)->read(buffer.data(), buffer.size());
    EXPECT_THAT(count, IsOk());
    if (!count || *count == 0) break;
    content.append(buffer.data(), *count);
  }
  return content;
}

/// `message` with each ".plovik-upload-" name (and its 32 hexadecimal digits) written as "<upload>".
std::string with_upload_names_marked(std::string message) {
  static constexpr std::string_view kPrefix = ".plovik-upload-";
  // Each search starts one past the last hit, so a name that was left alone is not found again and
  // the loop ends.
  for (std::size_t at = message.find(kPrefix); at != std::string::npos; at = message.find(kPrefix, at + 1)) {
    const std::string digits = message.substr(at + kPrefix.size(), 32);
    // The length is checked as well because substr returns fewer characters near the end of the
    // message.
    if (digits.size() == 32 && digits.find_first_not_of("0123456789abcdef") == std::string::npos) {
      message.replace(at, kPrefix.size() + 32, "<upload>");
    }
  }
  return message;
}

// A file that cannot be opened also reads as an empty string, so compare against content that is
// not empty to prove that it exists.
std::string disk_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

/// The names in a folder on the server's disk, temporary uploads included.
std::vector<std::string> disk_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, and the tests compare exact sequences.
  std::sort(names.begin(), names.end());
  return names;
}

// The lighttpd server is shared by the tests. Each test works in a folder named after itself,
// which it reaches as folder_ through WebDAV and as disk_ on the server's disk.
class WebDavLighttpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.running()) << peer_.failure();
    location_ = peer_.location(runtime::task_pool());
    ASSERT_NE(location_, nullptr);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_ = "/" + name;
    disk_ = fs::path(peer_.root()) / name;
    // Clears what an earlier run may have left, since several tests expect an exact list of names.
    fs::remove_all(disk_);
    fs::create_directories(disk_);
  }

  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  webdav_testing::LighttpdPeer& peer_ = webdav_testing::LighttpdPeer::shared();
  std::shared_ptr<WebDavFs> location_;
  std::string folder_;
  fs::path disk_;
};

TEST_F(WebDavLighttpdTest, APreparedTreeListsInListingOrder) {
  // Each file holds its own name, hence the size of 1 for "A" below. The temporary stream closes
  // at the end of the statement, so the bytes are on disk before the listing.
  for (const char* name : {"b", "A", "a", ".hidden"}) std::ofstream(disk_ / name) << name;
  fs::create_directories(disk_ / "z" / "deeper");
  auto listed = location_->list_dir(folder_ + "/");
  ASSERT_THAT(listed, IsOk());
  std::vector<std::string> names;
  for (const auto& entry : *listed) names.push_back(entry.name);
  // Folders come before files, which is why "z" leads.
  EXPECT_THAT(names, ::testing::ElementsAre("z", ".hidden", "A", "a", "b"));
  EXPECT_TRUE((*listed)[0].is_dir);
  EXPECT_EQ((*listed)[0].path, path("z"));
  EXPECT_TRUE((*listed)[1].hidden);
  EXPECT_EQ((*listed)[2].size, 1u);
  EXPECT_TRUE((*listed)[2].modified.has_value());
  EXPECT_TRUE((*listed)[2].version_tag.has_value());

  // Listing a file is an error and not an empty list.
  EXPECT_THAT(location_->list_dir(path("a")), FailsWith(ErrorKind::not_found));
  EXPECT_THAT(location_->stat("/"), IsOk());
  EXPECT_THAT(location_->resolve(folder_ + "/z/deeper/../"), HasValue(path("z")));
  EXPECT_TRUE(location_->is_open());
}

TEST_F(WebDavLighttpdTest, FilesAndFoldersAreMadeRenamedMovedAndCopied) {
  ASSERT_THAT(location_->create_dir(path("docs")), IsOk());
  ASSERT_THAT(location_->create_file(path("docs/empty.txt"), std::nullopt), IsOk());
  EXPECT_EQ(fs::file_size(disk_ / "docs" / "empty.txt"), 0u);

  // 50 MiB, or 52,428,800 bytes, takes at least 800 reads with the 64 KiB buffer of download.
  const std::string big = pattern(50u << 20);
  ASSERT_THAT(upload(*location_, path("docs/big.bin"), big), IsOk());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 50 MiB strings on a failure.
  EXPECT_TRUE(disk_file(disk_ / "docs" / "big.bin") == big);
  EXPECT_TRUE(download(*location_, path("docs/big.bin")) == big);
  EXPECT_THAT(location_->file_metadata(path("docs/big.bin")), HasValue(std::uint64_t{big.size()}));

  ASSERT_THAT(location_->rename(path("docs/empty.txt"), path("docs/renamed.txt")), IsOk());
  vfs::OperationControl control;
  // The space in the new name also tests that the destination address is escaped.
  ASSERT_THAT(location_->move_within(path("docs"), path("moved docs"), control), IsOk());
  EXPECT_FALSE(fs::exists(disk_ / "docs"));
  ASSERT_THAT(location_->copy_within(path("moved docs"), path("copy"), control), IsOk());
  EXPECT_THAT(disk_names(disk_ / "copy"), ::testing::ElementsAre("big.bin", "renamed.txt"));
  EXPECT_TRUE(disk_file(disk_ / "copy" / "big.bin") == big);
  // An exact list: "docs" is gone, and no temporary upload is left beside the results.
  EXPECT_THAT(disk_names(disk_), ::testing::ElementsAre("copy", "moved docs"));

  // These refusals have messages of their own, without an HTTP status, for targets inside the
  // source and for the root.
  EXPECT_THAT(location_->copy_within(path("copy"), path("copy/inner"), control),
              FailsWith(ErrorKind::invalid_input, "WebDAV: cannot copy a folder inside itself"));
  EXPECT_THAT(location_->rename(path("copy"), path("copy/inner")),
              FailsWith(ErrorKind::invalid_input, "WebDAV: cannot move a folder inside itself"));
  EXPECT_THAT(location_->delete_entry("/", vfs::FolderDelete::with_contents),
              FailsWith(ErrorKind::invalid_input, "WebDAV: the connection's root folder cannot be changed"));
}

TEST_F(WebDavLighttpdTest, ExistingNamesAreRefusedAndNoTemporaryUploadStays) {
  std::ofstream(disk_ / "taken.txt") << "original";
  std::ofstream(disk_ / "other.txt") << "other";
  fs::create_directories(disk_ / "folder");

  EXPECT_THAT(location_->rename(path("other.txt"), path("taken.txt")), FailsWith(ErrorKind::already_exists, kExists));
  // lighttpd would move a file into a folder of the target's name and answer 204.
  EXPECT_THAT(location_->rename(path("other.txt"), path("folder")), FailsWith(ErrorKind::already_exists, kExists));
  // An existing target is refused on opening, before the caller has written a byte.
  EXPECT_THAT(location_->open_write(path("taken.txt")), FailsWith(ErrorKind::already_exists, kExists));

  // A target that appears while the upload spools is refused by the server's guard at the end.
  auto writer = location_->open_write(path("late.txt"));
  // Opening succeeds because late.txt does not exist yet; it is created only after the bytes were
  // written.
  ASSERT_THAT(writer, IsOk());
  ASSERT_THAT(write_all(**writer, "from the upload"), IsOk());
  std::ofstream(disk_ / "late.txt") << "first";
  EXPECT_THAT((*writer)->shutdown(), FailsWith(ErrorKind::already_exists, kExists));

  // A refused operation must leave both the target's bytes and the source in place.
  EXPECT_EQ(disk_file(disk_ / "taken.txt"), "original");
  EXPECT_EQ(disk_file(disk_ / "late.txt"), "first");
  EXPECT_EQ(disk_file(disk_ / "other.txt"), "other");
  EXPECT_TRUE(fs::is_empty(disk_ / "folder"));
  // A leftover temporary upload would show up here as an extra name.
  EXPECT_THAT(disk_names(disk_), ::testing::ElementsAre("folder", "late.txt", "other.txt", "taken.txt"));
}

TEST_F(WebDavLighttpdTest, OfTwoUploadsOfOneNameOneWins) {
  // Both opens succeed, since neither upload has put anything under the name yet. The contest is
  // decided in shutdown.
  auto first = location_->open_write(path("same.txt"));
  auto second = location_->open_write(path("same.txt"));
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(second, IsOk());
  ASSERT_THAT(write_all(**first, "first"), IsOk());
  ASSERT_THAT(write_all(**second, "second"), IsOk());
  base::Status first_outcome, second_outcome;
  // Each thread writes only its own outcome, and both are read after the join. Put no ASSERT
  // between start and join: it would return while the thread is still joinable, and that ends the
  // program.
  std::thread other([&] { second_outcome = (*second)->shutdown(); });
  first_outcome = (*first)->shutdown();
  other.join();
  // Exactly one has to succeed; two successes would mean that one upload silently replaced the
  // other.
  ASSERT_NE(first_outcome.has_value(), second_outcome.has_value());
  const base::Status& lost = first_outcome ? second_outcome : first_outcome;
  EXPECT_THAT(lost, FailsWith(ErrorKind::already_exists, kExists));
  // The stored bytes must be those of the upload that reported success.
  EXPECT_EQ(disk_file(disk_ / "same.txt"), first_outcome ? "first" : "second");
  EXPECT_THAT(disk_names(disk_), ::testing::ElementsAre("same.txt"));
}

TEST_F(WebDavLighttpdTest, TheCollectionCheckTellsAFolderFromAFile) {
  EXPECT_THAT(check_collection(*location_), IsOk());
  std::ofstream(disk_ / "file.txt") << "x";
  // substr(1) drops the leading slash of folder_, as the collection address brings its own. The
  // result is a valid address that names a file.
  auto credentials = make_connection(peer_.collection() + folder_.substr(1) + "/file.txt", webdav_testing::kDavUser,
                                     secrets::SecretText(std::string_view(webdav_testing::kDavPassword)));
  ASSERT_THAT(credentials, IsOk());
  auto file = build_client(std::move(*credentials), runtime::task_pool());
  ASSERT_THAT(file, IsOk());
  EXPECT_THAT(check_collection(**file), FailsWith(ErrorKind::not_found, "WebDAV: the address is not a collection (folder)"));

  // A wrong password counts as a permission error, and the location then no longer reports itself
  // as open.
  auto refused = peer_.location(runtime::task_pool(), "wrong");
  EXPECT_THAT(check_collection(*refused), FailsWith(ErrorKind::permission));
  EXPECT_FALSE(refused->is_open());
}

// Here the server's answers are chosen by the test, so failures can be placed at an exact step of
// an operation.
class WebDavScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(peer_.port(), 0) << "the scripted HTTP server did not start"; }

  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& line : peer_.requests()) out.push_back(line["method"]);
    return out;
  }

  testing_support::ScriptedHttpServer peer_{PLOVIK_PEERS_DIR};
  // Its initializer asks peer_ for an address, so peer_ must stay declared above it.
  std::shared_ptr<WebDavFs> location_ = std::make_shared<WebDavFs>(
      webdav_testing::server_at(runtime::task_pool(), peer_.url("/dav/"), "u", "p"), runtime::task_pool());
};

// Describes one file: an empty resourcetype means that it is not a collection. The empty href
// refers to the requested address itself, so one body fits any path, including the random
// temporary name.
const std::string kFileAnswer =
    "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href></d:href><d:propstat><d:prop><d:resourcetype/>"
    "<d:getetag>\"t1\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
    "</d:multistatus>";

TEST_F(WebDavScriptedTest, APartialPutIsReportedWithItsTemporaryAddressAndNotDeleted) {
  // 207 is a 2xx status, but it stands for mixed results, so the upload must not take it for
  // success.
  peer_.script(nlohmann::json::array({{{"method", "PROPFIND"}, {"status", 404}}, {{"method", "PUT"}, {"status", 207}}}));
  auto shut = upload(*location_, "/f.txt", "abc");
  ASSERT_FALSE(shut);
  EXPECT_EQ(with_upload_names_marked(shut.error().message),
            "WebDAV: the server reported a partial operation; refresh the folder to inspect the result; temporary "
            "upload address: /<upload>");
  // Neither MOVE nor DELETE follows: the state on the server is unknown, so the temporary address
  // is reported to the user instead.
  EXPECT_THAT(methods(), ::testing::ElementsAre("PROPFIND", "PUT"));
  const auto put = peer_.requests()[1];
  // With "*" the server stores the upload only if nothing exists at the temporary name.
  EXPECT_EQ(put["headers"]["if-none-match"], "*");
  EXPECT_EQ(put["headers"]["content-length"], "3");
}

TEST_F(WebDavScriptedTest, AFailedMoveAndAFailedDeleteAreBothReported) {
  // The entry with a path stands before the general PROPFIND, so the target reads as absent while
  // the temporary upload reads as a file with the tag "t1".
  peer_.script(nlohmann::json::array({
      {{"method", "PROPFIND"}, {"path", "/dav/sub/f.txt"}, {"status", 404}},
      {{"method", "PROPFIND"}, {"status", 207}, {"body", kFileAnswer}},
      {{"method", "PUT"}, {"status", 201}},
      {{"method", "MOVE"}, {"status", 500}},
      {{"method", "DELETE"}, {"status", 423}},
  }));
  auto shut = upload(*location_, "/sub/f.txt", "");
  ASSERT_FALSE(shut);
  // The failed move comes first as the actual cause; the failed cleanup is added with the name the
  // user may have to remove.
  EXPECT_EQ(with_upload_names_marked(shut.error().message),
            "WebDAV: server returned HTTP 500 Internal Server Error; could not remove temporary upload "
            "/sub/<upload>: WebDAV: the resource is locked (423)");
  EXPECT_THAT(methods(), ::testing::ElementsAre("PROPFIND", "PUT", "PROPFIND", "PROPFIND", "MOVE", "DELETE"));
  const auto requests = peer_.requests();
  // Even an empty file announces its length.
  EXPECT_EQ(requests[1]["headers"]["content-length"], "0");
  // Overwrite "F" makes the server refuse an existing destination, and If-Match allows the move
  // only while the temporary file still has the tag that was looked up after the PUT.
  EXPECT_EQ(requests[4]["headers"]["overwrite"], "F");
  EXPECT_EQ(requests[4]["headers"]["if-match"], "\"t1\"");
  EXPECT_EQ(requests[4]["headers"]["destination"], peer_.url("/dav/sub/f.txt"));
  // The cleanup aims at the address the PUT wrote to, never at the target.
  EXPECT_EQ(requests[5]["path"], requests[1]["path"]);
}

TEST_F(WebDavScriptedTest, ADroppedWriterSendsNothingAndAPartialDownloadIsRefused) {
  peer_.script(nlohmann::json::array({{{"method", "PROPFIND"}, {"status", 404}},
                                      {{"method", "GET"}, {"status", 206}, {"body", "part"}}}));
  {
    // The block ends without shutdown, and the log below shows no PUT: dropping a writer abandons
    // the upload.
    auto writer = location_->open_write("/f.txt");
    ASSERT_THAT(writer, IsOk());
    ASSERT_THAT(write_all(**writer, "never sent"), IsOk());
  }
  // 206 is a success status too, but it brings only part of the file, so opening fails instead of
  // handing out a shortened download.
  EXPECT_THAT(location_->open_read("/f.txt"),
              FailsWith(ErrorKind::other, "WebDAV: expected a complete file download"));
  EXPECT_THAT(methods(), ::testing::ElementsAre("PROPFIND", "GET"));
  EXPECT_THAT(location_->trash({"/f.txt"}), FailsWith(ErrorKind::unsupported, "WebDAV has no recoverable trash in Plovik"));
  EXPECT_THAT(location_->set_permissions("/f.txt", 0600),
              FailsWith(ErrorKind::unsupported, "WebDAV does not support this operation"));
}

// A download the server cuts short fails as a lost connection, as the SFTP and FTP downloads do, after the
// bytes that came; a complete one ends at its length.
TEST_F(WebDavScriptedTest, ADownloadTheServerCutsIsUnreachable) {
  // The first answer announces 200000 bytes and stops after 1000; the second has the same size
  // without the cut, so the cut alone accounts for the failure.
  peer_.script(nlohmann::json::array({
      {{"method", "GET"}, {"path", "/dav/cut.bin"}, {"status", 200}, {"fill", "x"}, {"size", 200000}, {"cut", 1000}},
      {{"method", "GET"}, {"path", "/dav/whole.bin"}, {"status", 200}, {"fill", "x"}, {"size", 200000}},
  }));
  auto cut = location_->open_read("/cut.bin");
  ASSERT_THAT(cut, IsOk());
  std::vector<char> buffer(65536);
  std::uint64_t got = 0;
  // Declared outside the loop so that the result that ended it can be checked afterwards.
  base::Result<std::size_t> count = 0;
  while ((count = (*cut)->read(buffer.data(), buffer.size())) && *count > 0) got += *count;
  EXPECT_THAT(count, FailsWith(ErrorKind::unreachable));
  // An upper bound only: the connection may fail before all 1000 bytes were handed on.
  EXPECT_LE(got, 1000u);
  EXPECT_EQ(download(*location_, "/whole.bin"), std::string(200000, 'x'));
}

}  // namespace
}  // namespace webdav
