/*
 * Drives the FTP location against the loopback vsftpd: lookups, downloads, uploads, copies, moves,
 * deletions and the loss of the connection. The tests work from two sides, through the `FtpFs`
 * that `open` connects and through the served folder on disk, so what the location reports is
 * compared with what is really there. Tests that change files take a folder of their own from
 * `fresh_folder`, and `on_server` turns its location path into the path on disk. The parsing of
 * STOU receipts is tested without a server.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "ftp/ftp_fs.h"
#include "ftp/upload.h"
#include "localfs/local_fs.h"
#include "transfer/across.h"
#include "vfs/operation_control.h"
#include "support/temp_dir.h"
#include "vsftpd_peer.h"

namespace ftp {
namespace {

class FtpFsTest : public ftp_testing::VsftpdSuite {
 protected:
  // A failed connect is reported here and comes back as null, so callers test the pointer before
  // they use it. Each call builds a location with its own connector, which lets a test ruin one
  // location without touching another.
  std::shared_ptr<FtpFs> open(const std::string& security = "explicit") {
    auto config = protocol::tls_client_config();
    EXPECT_TRUE(config.has_value());
    auto location =
        connect(peer->credentials(security), std::make_shared<protocol::Connector>(*config), runtime::task_pool());
    EXPECT_TRUE(location.has_value()) << location.error().message;
    return location.value_or(nullptr);
  }

  // A fresh folder under "pub" for one test: its location path.
  std::string fresh_folder(const std::string& name) {
    // The removal has to come first, because `create_directories` accepts a folder that is already
    // there and would keep its contents.
    std::filesystem::remove_all(peer->served_folder() + "/pub/" + name);
    std::filesystem::create_directories(peer->served_folder() + "/pub/" + name);
    return "/pub/" + name;
  }

  // Location paths count from the served folder, so joining the two texts is enough: `/pub/stat/a`
  // is the file `pub/stat/a` below it.
  std::string on_server(const std::string& path) { return peer->served_folder() + path; }
};

// A count of zero marks the end of the file. A failed read is reported and also ends the loop,
// returning what had arrived, so that a comparison by the caller fails too instead of hanging.
std::string read_all(vfs::ByteReader& reader) {
  std::string bytes;
  char buffer[70000];
  while (true) {
    auto count = reader.read(buffer, sizeof buffer);
    EXPECT_TRUE(count.has_value()) << count.error().message;
    if (!count || *count == 0) return bytes;
    bytes.append(buffer, *count);
  }
}

TEST_F(FtpFsTest, StatsThroughTheParentListing) {
  auto location = open();
  ASSERT_TRUE(location);
  const std::string folder = fresh_folder("stat");
  std::ofstream(on_server(folder + "/a")) << "abc";

  // The root has no parent whose listing could show it, so its entry takes the host as its name.
  auto root = location->stat("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->name, "localhost");
  EXPECT_TRUE(root->is_dir);

  // Paths are normalized before the lookup: a doubled slash, a trailing slash and a `.` segment
  // must all lead to the same entry, which reports the normalized path and not the one typed.
  for (const std::string& path : {folder + "/a", folder + "//a/", std::string("/./pub/stat/a")}) {
    auto found = location->stat(path);
    ASSERT_TRUE(found.has_value()) << path << ": " << found.error().message;
    EXPECT_EQ(found->path, folder + "/a");
    EXPECT_EQ(found->size, 3u);
  }
  // Names are compared exactly, so `A` does not find the listed `a`. `stat` answers an absent
  // entry with a `not_found` error, `try_stat` with success and an empty optional.
  auto upper = location->stat(folder + "/A");
  ASSERT_FALSE(upper.has_value());
  EXPECT_EQ(upper.error().message, "FTP: file or folder not found");
  EXPECT_EQ(upper.error().kind, base::ErrorKind::not_found);
  EXPECT_EQ(location->try_stat(folder + "/A").value(), std::nullopt);

  // A 550 for an entry its parent does not list is a missing entry; for one it lists (a folder read as a
  // file), the refusal stands.
  EXPECT_EQ(location->try_stat("/pub/missing/a").value(), std::nullopt);
  auto in_missing = location->list_dir("/pub/missing");
  ASSERT_FALSE(in_missing.has_value());
  EXPECT_EQ(in_missing.error().message, "FTP: open folder: not found, permission denied or name unavailable (550)");
  EXPECT_EQ(in_missing.error().kind, base::ErrorKind::not_found);
  auto folder_read = location->open_read(folder);
  ASSERT_FALSE(folder_read.has_value());
  EXPECT_EQ(folder_read.error().message, "FTP: RETR: not found, permission denied or name unavailable (550)");
  EXPECT_EQ(folder_read.error().kind, base::ErrorKind::other);
  EXPECT_EQ(location->stat("a").error().message,
            "FTP: enter an absolute slash-separated path without control characters");
  // The failures above each concern one path, and none of them may close the location.
  EXPECT_TRUE(location->is_open());
}

TEST_F(FtpFsTest, DownloadsWholeFilesAndRefusesMissingOnes) {
  for (const char* security : {"plain", "implicit"}) {
    SCOPED_TRACE(security);
    auto location = open(security);
    ASSERT_TRUE(location);
    const std::string folder = fresh_folder(std::string("download-") + security);
    // These 3,145,745 bytes would fill the 70,000-byte buffer of `read_all` 44 times and leave
    // 65,745 over, so the end of the file does not fall on the edge of a buffer.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(7);
    for (char& c : content) c = static_cast<char>(random());
    // The stream is a temporary, destroyed at the end of the statement. That flushes and closes
    // the file, so it is complete before the location reads it.
    std::ofstream(on_server(folder + "/big.bin"), std::ios::binary) << content;
    // Opening alone creates the file. A transfer that carries no bytes must still end as a
    // success.
    std::ofstream(on_server(folder + "/empty.bin"));

    auto reader = location->open_read(folder + "/big.bin");
    ASSERT_TRUE(reader.has_value()) << reader.error().message;
    // Compared inside `EXPECT_TRUE`, since `EXPECT_EQ` would print megabytes of binary data on a
    // mismatch.
    EXPECT_TRUE(read_all(**reader) == content);
    auto empty = location->open_read(folder + "/empty.bin");
    ASSERT_TRUE(empty.has_value()) << empty.error().message;
    EXPECT_EQ(read_all(**empty), "");

    auto missing = location->open_read(folder + "/missing.bin");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "FTP: RETR: not found, permission denied or name unavailable (550)");

    // A reader dropped halfway closes its connections and leaves the location usable.
    auto half = location->open_read(folder + "/big.bin");
    ASSERT_TRUE(half.has_value());
    char buffer[1000];
    // Reading 1000 bytes of about 3 MiB leaves the transfer unfinished when `reset` destroys the
    // reader.
    ASSERT_TRUE((*half)->read(buffer, sizeof buffer).has_value());
    half->reset();
    EXPECT_TRUE(location->is_open());
    EXPECT_TRUE(location->list_dir(folder).has_value());
  }
}

TEST_F(FtpFsTest, CreatesFoldersAndDeletesTreesPostOrder) {
  auto location = open();
  ASSERT_TRUE(location);
  const std::string folder = fresh_folder("tree");
  ASSERT_TRUE(location->create_dir(folder + "/made").has_value());
  EXPECT_TRUE(std::filesystem::is_directory(on_server(folder + "/made")));
  auto again = location->create_dir(folder + "/made");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "FTP: destination already exists");

  std::filesystem::create_directories(on_server(folder + "/made/inner/deeper"));
  std::ofstream(on_server(folder + "/made/inner/deeper/f")) << "x";
  std::ofstream(on_server(folder + "/made/g")) << "y";
  // The link is made before its target exists, which a symbolic link allows. It points out of the
  // tree that is about to be deleted, so a deletion that followed it would take `kept/k` along.
  std::filesystem::create_directory_symlink(on_server(folder + "/kept"), on_server(folder + "/made/link"));
  std::filesystem::create_directories(on_server(folder + "/kept"));
  std::ofstream(on_server(folder + "/kept/k")) << "k";

  auto refused = location->delete_entry(folder + "/made", vfs::FolderDelete::only_if_empty);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, base::ErrorKind::not_empty);

  // The server removes a folder only when it is empty, so the tree has to go from the inside out:
  // `f` before `deeper`, `deeper` before `inner`, and `made` last.
  auto deleted = location->delete_entry(folder + "/made", vfs::FolderDelete::with_contents);
  ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
  EXPECT_FALSE(std::filesystem::exists(on_server(folder + "/made")));
  EXPECT_TRUE(std::filesystem::exists(on_server(folder + "/kept/k")));  // the link was removed, not entered

  EXPECT_EQ(location->delete_entry("/", vfs::FolderDelete::with_contents).error().message,
            "FTP: the connection root cannot be changed or deleted");
  // The source exists and the new name is free, yet the rename is refused: the answer does not
  // depend on either of them.
  EXPECT_EQ(location->rename(folder, folder + "2").error().message,
            "FTP: no-overwrite rename is unavailable; use Copy or Move on a server with exact-name STOU support");
}

TEST_F(FtpFsTest, ALoginRefusedWith530ClosesTheLocation) {
  auto location = open();
  ASSERT_TRUE(location);
  const std::string folder = fresh_folder("loss");
  std::ofstream(on_server(folder + "/a")) << "abc";

  // The server no longer accepts the saved login (this server answers 530 to every user but anonymous).
  location->state()->credentials.connection.username = "someone";
  // The listing logs in with the credentials held in the location's state, so the changed user
  // name is what the server gets to see.
  auto refused = location->list_dir(folder);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.ends_with("(530)")) << refused.error().message;
  EXPECT_FALSE(location->is_open());

  // Putting the right user name back does not reopen the location. Once closed it keeps answering
  // `kConnectionLost`, even though a login would succeed again.
  location->state()->credentials.connection.username = "anonymous";
  EXPECT_EQ(location->list_dir(folder).error().message, kConnectionLost);
  auto after = location->try_stat(folder + "/a");
  ASSERT_FALSE(after.has_value());  // a lost server is a failure, never an absent entry
  EXPECT_EQ(after.error().message, kConnectionLost);
  // `exists` can answer only yes or no, so a lost connection reads as false here. Code that must
  // tell absence from loss has to use `try_stat`.
  EXPECT_FALSE(location->exists(folder + "/a"));
  // The entry of the root needs no server, so it is still answered after the loss.
  EXPECT_TRUE(location->stat("/").has_value());
}

TEST_F(FtpFsTest, A550LeavesTheLocationOpenAndARefusedConnectClosesIt) {
  auto location = open("plain");
  ASSERT_TRUE(location);
  EXPECT_FALSE(location->list_dir("/no such folder").has_value());
  EXPECT_TRUE(location->is_open());

  // Binding a listener and closing it again gives a port on which nothing listens, so the connect
  // is refused at once instead of timing out. The port must be read before `reset` closes the
  // socket.
  auto listener = os::listen_loopback_tcp();
  ASSERT_TRUE(listener.has_value());
  location->state()->credentials.connection.port = os::local_address(listener->get())->port;
  listener->reset();
  auto refused = location->list_dir("/");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "FTP: connection failed: Connection refused");
  EXPECT_FALSE(location->is_open());
}

// `std::mt19937` gives a fixed sequence for a seed, so a failing run can be repeated with the same
// bytes.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::string content(size, '\0');
  std::mt19937 random(seed);
  for (char& c : content) c = static_cast<char>(random());
  return content;
}

// `write` may take fewer bytes than offered, so `rest` moves on by the count it returns. The first
// failure is handed back unchanged. `shutdown` finishes the upload and its status is the final
// result; for empty content it is the only call made on the writer.
base::Status upload(FtpFs& location, const std::string& path, const std::string& content) {
  auto writer = location.open_write(path);
  if (!writer) return base::fail(writer.error());
  std::string_view rest = content;
  while (!rest.empty()) {
    auto written = (*writer)->write(rest.data(), rest.size());
    if (!written) return base::fail(written.error());
    rest.remove_prefix(*written);
  }
  return (*writer)->shutdown();
}

TEST_F(FtpFsTest, UploadsUnderTheExactNameAndNeverOverwrites) {
  for (const char* security : {"explicit", "plain"}) {
    SCOPED_TRACE(security);
    auto location = open(security);
    ASSERT_TRUE(location);
    const std::string folder = fresh_folder(std::string("upload-") + security);
    const std::string content = random_bytes(10 * 1024 * 1024, 11);
    auto uploaded = upload(*location, folder + "/up.bin", content);
    ASSERT_TRUE(uploaded.has_value()) << uploaded.error().message;
    EXPECT_TRUE(testing_support::read_file(on_server(folder + "/up.bin")) == content);
    auto reader = location->open_read(folder + "/up.bin");
    ASSERT_TRUE(reader.has_value());
    EXPECT_TRUE(read_all(**reader) == content);

    // The content differs from the first upload, but the name alone decides: a taken name is
    // refused.
    auto again = upload(*location, folder + "/up.bin", "other");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, "FTP: destination already exists");
    // vsftpd answers STOU for a taken name by storing the file under a numbered one, so an
    // `up.bin.1` here would be a stray copy left by the refused upload.
    EXPECT_FALSE(std::filesystem::exists(on_server(folder + "/up.bin.1")));

    ASSERT_TRUE(location->create_file(folder + "/empty", std::nullopt).has_value());
    EXPECT_EQ(std::filesystem::file_size(on_server(folder + "/empty")), 0u);
    // The second argument names a file whose content the new one starts with, whereas
    // `std::nullopt` above makes an empty file.
    ASSERT_TRUE(location->create_file(folder + "/t", folder + "/up.bin").has_value());
    EXPECT_TRUE(testing_support::read_file(on_server(folder + "/t")) == content);
    // The two failures stay apart by kind: `already_exists` is about the new name, `not_found`
    // about the file to copy from.
    EXPECT_EQ(location->create_file(folder + "/t", folder + "/empty").error().kind, base::ErrorKind::already_exists);
    EXPECT_EQ(location->create_file(folder + "/t2", folder + "/missing").error().kind, base::ErrorKind::not_found);
  }
}

TEST(StouReceipt, ReadsTheServersPath) {
  struct Case {
    std::vector<std::string> lines;
    const char* receipt;  // null when it fails
    const char* failure = nullptr;
  };
  // An absolute path is taken from the receipt with its dot segments resolved. A bare name equal
  // to the requested `up1.txt` belongs to the requested folder `/pub`. `FILE:` is matched in any
  // letter case, and quotes are stripped together with the blanks around them, while a blank at
  // the end of an unquoted name is part of the name. In a reply of several lines the receipt may
  // stand in any of them.
  const std::vector<Case> cases = {
      {{"150 FILE: /pub/up1.txt"}, "/pub/up1.txt"},
      {{"150 FILE: /pub/up1.txt.1"}, "/pub/up1.txt.1"},
      {{"150 FILE: /pub/trail "}, "/pub/trail "},
      {{"150 FILE: up1.txt"}, "/pub/up1.txt"},
      {{"150 file:  \"up1.txt\" "}, "/pub/up1.txt"},
      // A name the server made up lies in the session's working folder, not in the one asked for.
      {{"150 FILE: ftplmW9D5"}, "/home/ftplmW9D5"},
      {{"150-FILE: pureftpd.6b1edfdb.46.0000", "150 Opening"}, "/home/pureftpd.6b1edfdb.46.0000"},
      {{"125 file:  \"up1.txt.09onkv1b\" "}, "/home/up1.txt.09onkv1b"},
      {{"150 Opening", "150 File: /pub/./a/../b"}, "/pub/b"},
      {{"150 FILE: "}, nullptr, "FTP: invalid STOU file receipt; inspect the destination folder"},
      {{"150 FILE: a\x01"}, nullptr, "FTP: invalid STOU file receipt; inspect the destination folder"},
      {{"150 FILE: .."}, nullptr, "invalid name: \"..\""},
      {{"150 Opening BINARY mode"}, nullptr,
       "FTP: STOU did not identify its unique file; upload stopped. Inspect the destination folder before retrying"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    // The requested path and the working folder stay the same throughout, so the reply lines alone
    // decide each result.
    auto receipt = parse_stou_receipt(c.lines, "/pub/up1.txt", "/home");
    if (c.receipt != nullptr) {
      ASSERT_TRUE(receipt.has_value()) << receipt.error().message;
      EXPECT_EQ(*receipt, c.receipt);
    } else {
      ASSERT_FALSE(receipt.has_value());
      EXPECT_EQ(receipt.error().message, c.failure);
    }
  }
}

TEST_F(FtpFsTest, CopiesAndMovesInsideTheServer) {
  auto location = open();
  ASSERT_TRUE(location);
  const std::string folder = fresh_folder("copies");
  std::filesystem::create_directories(on_server(folder + "/src/inner"));
  std::ofstream(on_server(folder + "/src/a")) << "alpha";
  std::ofstream(on_server(folder + "/src/inner/b")) << "beta";

  vfs::OperationControl control;
  // A copy into its own subtree would go on finding the folders it is creating, so it is refused.
  EXPECT_EQ(location->copy_within(folder + "/src", folder + "/src/in", control).error().message,
            "FTP: cannot copy an entry inside itself");
  auto copied = location->copy_within(folder + "/src", folder + "/copy", control);
  ASSERT_TRUE(copied.has_value()) << copied.error().message;
  EXPECT_EQ(testing_support::read_file(on_server(folder + "/copy/inner/b")), "beta");

  vfs::OperationControl move_control;
  // A move ends by removing its source. With the source as its own destination that would delete
  // the only copy.
  EXPECT_EQ(location->move_within(folder + "/src", folder + "/src", move_control).error().message,
            "FTP: cannot move an entry inside itself");
  // Without a rename, a move inside the server means copying and then deleting, so the test looks
  // at both ends: the content under the new name and the absence of the old folder.
  auto moved = location->move_within(folder + "/src", folder + "/moved", move_control);
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_EQ(testing_support::read_file(on_server(folder + "/moved/a")), "alpha");
  EXPECT_FALSE(std::filesystem::exists(on_server(folder + "/src")));
  // The refusal applies to a finished folder as well, and it must leave the folder in place.
  EXPECT_FALSE(location->cleanup_output(folder + "/moved").has_value());
  EXPECT_TRUE(std::filesystem::exists(on_server(folder + "/moved")));
}

TEST_F(FtpFsTest, KeepsMoveSourcesThatChanged) {
  auto location = open();
  ASSERT_TRUE(location);
  const std::string folder = fresh_folder("guard");
  std::filesystem::create_directories(on_server(folder + "/src/inner"));
  std::ofstream(on_server(folder + "/src/a")) << "alpha";
  std::ofstream(on_server(folder + "/src/inner/b")) << "beta";
  auto snapshot = location->snapshot_sources(folder + "/src");
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message;
  // The four entries are `src` itself, which comes first, and `a`, `inner` and `inner/b` below it.
  ASSERT_EQ(snapshot->size(), 4u);
  EXPECT_EQ(snapshot->front().path, folder + "/src");

  // Appending one byte takes the size from 4 to 5, so the change shows in a listing even when the
  // file's time is too coarse to differ.
  std::ofstream(on_server(folder + "/src/inner/b"), std::ios::app) << "+";
  // The tree is checked against the snapshot before anything is removed: the change in `inner/b`
  // saves `a` too, although `a` itself is unchanged.
  auto kept = location->remove_moved_sources(folder + "/src", vfs::FolderDelete::with_contents, *snapshot);
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error().message, "FTP: source changed during copying; originals kept");
  EXPECT_TRUE(std::filesystem::exists(on_server(folder + "/src/a")));
  EXPECT_TRUE(std::filesystem::exists(on_server(folder + "/src/inner/b")));

  // A snapshot taken after the change matches the tree again, so the same removal now goes
  // through.
  auto fresh = location->snapshot_sources(folder + "/src");
  ASSERT_TRUE(fresh.has_value());
  ASSERT_TRUE(location->remove_moved_sources(folder + "/src", vfs::FolderDelete::with_contents, *fresh).has_value());
  EXPECT_FALSE(std::filesystem::exists(on_server(folder + "/src")));
}

/// The SHA-256 of every file below `root`, by path relative to it; folders map to "folder".
std::map<std::string, std::string> tree_digests(const std::filesystem::path& root) {
  // A map ordered by path lets two trees be compared with one `==`, whatever order the folders are
  // read in. Folders get an entry of their own so that a lost empty one, such as `.empty`, makes
  // the maps differ.
  std::map<std::string, std::string> digests;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = std::filesystem::relative(item.path(), root).string();
    if (item.is_directory()) {
      digests[relative] = "folder";
      continue;
    }
    const std::string bytes = testing_support::read_file(item.path().string());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
      static const char* const kDigits = "0123456789abcdef";
      // The high four bits come first: the byte 0xa3 gives `a` and then `3`.
      hex += kDigits[digest[i] >> 4];
      hex += kDigits[digest[i] & 15];
    }
    digests[relative] = hex;
  }
  return digests;
}

// A web folder holds ".htaccess" and ".well-known": vsftpd lists them only when asked, and a copy that missed
// them would leave a server folder it could not remove.
TEST_F(FtpFsTest, FoldersWithHiddenEntriesTravelWholeBothWays) {
  auto location = open();
  ASSERT_TRUE(location);
  const std::string folder = fresh_folder("hidden");
  testing_support::TempDir local;
  const std::string mixed = local.str() + "/mixed";
  std::filesystem::create_directories(mixed + "/.well-known/acme");
  std::filesystem::create_directories(mixed + "/.empty");
  std::ofstream(mixed + "/.htaccess") << "deny from all\n";
  std::ofstream(mixed + "/.well-known/acme/token") << "t0k3n";
  std::ofstream(mixed + "/visible.txt") << std::string(70000, 'v');
  // Taken from the local original before any transfer, so the upload and the later download are
  // both measured against the same digests.
  const auto expected = tree_digests(mixed);

  auto local_fs = std::make_shared<localfs::LocalFs>(runtime::blocking_pool());
  const std::string prefix = "ftp://test";
  vfs::OperationControl up;
  auto uploaded = transfer::copy_across(runtime::task_pool(), {local_fs, "", mixed},
                                        {location, prefix, folder + "/mixed"}, up);
  ASSERT_TRUE(uploaded.has_value()) << uploaded.error().message;
  EXPECT_EQ(tree_digests(on_server(folder + "/mixed")), expected);

  auto listed = location->list_dir(folder + "/mixed");
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  std::vector<std::string> names;
  for (const vfs::FileMeta& entry : *listed) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{".empty", ".well-known", ".htaccess", "visible.txt"}));
  // The walk must call itself complete although the tree holds hidden names.
  EXPECT_FALSE(location->walk(folder + "/mixed", runtime::task_pool(), {}).partial);

  vfs::OperationControl down;
  // Downloading into a new folder closes the round trip without touching the original that the
  // digests came from.
  auto downloaded = transfer::copy_across(runtime::task_pool(), {location, prefix, folder + "/mixed"},
                                          {local_fs, "", local.str() + "/back"}, down);
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error().message;
  EXPECT_EQ(tree_digests(local.str() + "/back"), expected);

  // What a failed upload leaves (a hidden file in a folder) is deleted whole.
  std::filesystem::create_directories(on_server(folder + "/left"));
  std::ofstream(on_server(folder + "/left/.hidden")) << "x";
  for (const std::string& tree : {folder + "/mixed", folder + "/left"}) {
    SCOPED_TRACE(tree);
    auto removed = location->delete_entry(tree, vfs::FolderDelete::with_contents);
    ASSERT_TRUE(removed.has_value()) << removed.error().message;
    EXPECT_FALSE(std::filesystem::exists(on_server(tree)));
  }
  // The only entry is hidden, so a plain LIST would show this folder as empty. The deletion must
  // still answer `not_empty`.
  std::filesystem::create_directories(on_server(folder + "/only"));
  std::ofstream(on_server(folder + "/only/.hidden")) << "x";
  auto kept = location->delete_entry(folder + "/only", vfs::FolderDelete::only_if_empty);
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error().kind, base::ErrorKind::not_empty);
}

// The location cannot delete on a condition, so a failed copy's output stays; its refusal tells what stays.
TEST_F(FtpFsTest, ARefusedRollbackSaysWhetherTheFileIsWhole) {
  auto location = open();
  ASSERT_TRUE(location);
  const std::string folder = fresh_folder("rollback");
  ASSERT_TRUE(upload(*location, folder + "/whole.bin", random_bytes(200000, 3)).has_value());
  // Written on disk without the location taking part, so the location knows nothing of this upload
  // until the note below.
  std::ofstream(on_server(folder + "/cut.bin")) << "part";
  location->state()->note_upload(folder + "/cut.bin", false);  // as a data phase that stopped part-way notes it
  std::filesystem::create_directories(on_server(folder + "/tree"));
  const std::string refused = "FTP: automatic rollback cannot conditionally delete " + folder;
  // The message follows what the location has noted about the name: an upload that finished, one
  // that stopped, or nothing, as for the folder `tree`, which gets the general advice. A name with
  // nothing behind it is a success.
  const struct {
    std::string name;
    std::optional<std::string> message;  // none: nothing there, nothing to remove
  } cases[] = {
      {"whole.bin", refused + "/whole.bin; the file under that name is whole: its upload finished"},
      {"cut.bin", refused + "/cut.bin; the file under that name is incomplete: its upload stopped part-way. Retry "
                            "removes it while it is unchanged and uploads it again"},
      {"tree", refused + "/tree; refresh and inspect this copy\u2019s outputs"},
      {"never-written.bin", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cleaned = location->cleanup_output(folder + "/" + c.name);
    if (!c.message) {
      EXPECT_TRUE(cleaned.has_value()) << cleaned.error().message;
      continue;
    }
    ASSERT_FALSE(cleaned.has_value());
    EXPECT_EQ(cleaned.error().message, *c.message);
  }
  for (const char* kept : {"/whole.bin", "/cut.bin", "/tree"}) EXPECT_TRUE(std::filesystem::exists(on_server(folder + kept)));
}

TEST_F(FtpFsTest, NamesWithoutTheNetwork) {
  auto location = open("plain");
  ASSERT_TRUE(location);
  EXPECT_EQ(location->join("/docs", "a.txt").value(), "/docs/a.txt");
  // Joining to the root must not double the slash. A backslash or `..` in a name is refused, so a
  // joined path stays directly inside its folder.
  EXPECT_EQ(location->join("/", "a.txt").value(), "/a.txt");
  EXPECT_EQ(location->join("/docs", "a\\b").error().message, "FTP: invalid file name");
  EXPECT_EQ(location->join("/docs", "..").error().message, "invalid name: \"..\"");
  EXPECT_EQ(location->parent("/a/b").value(), "/a");
  EXPECT_EQ(location->parent("/a").value(), "/");
  // The root has no parent, which is an empty optional inside a successful result and not an
  // error.
  EXPECT_EQ(location->parent("/").value(), std::nullopt);
  EXPECT_EQ(location->display_name("/"), "localhost");
  EXPECT_EQ(location->display_name("/a/b"), "b");
  EXPECT_EQ(location->places().size(), 1u);
  EXPECT_EQ(location->base_folder(), peer->served_folder());
}

}  // namespace
}  // namespace ftp
