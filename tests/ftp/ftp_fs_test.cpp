#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ftp/ftp_fs.h"
#include "support/temp_dir.h"
#include "vsftpd_peer.h"

namespace ftp {
namespace {

class FtpFsTest : public ftp_testing::VsftpdSuite {
 protected:
  std::shared_ptr<FtpFs> open(const std::string& security = "explicit") {
    auto config = protocol::tls_client_config();
    EXPECT_TRUE(config.has_value());
    auto location = connect(peer->credentials(security), std::make_shared<protocol::Connector>(*config));
    EXPECT_TRUE(location.has_value()) << location.error().message;
    return location.value_or(nullptr);
  }

  // A fresh folder under "pub" for one test: its location path.
  std::string fresh_folder(const std::string& name) {
    std::filesystem::remove_all(peer->served_folder() + "/pub/" + name);
    std::filesystem::create_directories(peer->served_folder() + "/pub/" + name);
    return "/pub/" + name;
  }

  std::string on_server(const std::string& path) { return peer->served_folder() + path; }
};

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

  auto root = location->stat("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->name, "localhost");
  EXPECT_TRUE(root->is_dir);

  for (const std::string& path : {folder + "/a", folder + "//a/", std::string("/./pub/stat/a")}) {
    auto found = location->stat(path);
    ASSERT_TRUE(found.has_value()) << path << ": " << found.error().message;
    EXPECT_EQ(found->path, folder + "/a");
    EXPECT_EQ(found->size, 3u);
  }
  auto upper = location->stat(folder + "/A");
  ASSERT_FALSE(upper.has_value());
  EXPECT_EQ(upper.error().message, "FTP: file or folder not found");
  EXPECT_EQ(upper.error().kind, base::ErrorKind::not_found);
  EXPECT_EQ(location->try_stat(folder + "/A").value(), std::nullopt);

  auto in_missing = location->try_stat("/pub/missing/a");
  ASSERT_FALSE(in_missing.has_value());
  EXPECT_EQ(in_missing.error().message, "FTP: open folder: not found, permission denied or name unavailable (550)");
  EXPECT_EQ(location->stat("a").error().message,
            "FTP: enter an absolute slash-separated path without control characters");
  EXPECT_TRUE(location->is_open());
}

TEST_F(FtpFsTest, DownloadsWholeFilesAndRefusesMissingOnes) {
  for (const char* security : {"plain", "implicit"}) {
    SCOPED_TRACE(security);
    auto location = open(security);
    ASSERT_TRUE(location);
    const std::string folder = fresh_folder(std::string("download-") + security);
    std::string content(3 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(7);
    for (char& c : content) c = static_cast<char>(random());
    std::ofstream(on_server(folder + "/big.bin"), std::ios::binary) << content;
    std::ofstream(on_server(folder + "/empty.bin"));

    auto reader = location->open_read(folder + "/big.bin");
    ASSERT_TRUE(reader.has_value()) << reader.error().message;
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
  std::filesystem::create_directory_symlink(on_server(folder + "/kept"), on_server(folder + "/made/link"));
  std::filesystem::create_directories(on_server(folder + "/kept"));
  std::ofstream(on_server(folder + "/kept/k")) << "k";

  auto refused = location->delete_entry(folder + "/made", vfs::FolderDelete::only_if_empty);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, base::ErrorKind::not_empty);

  auto deleted = location->delete_entry(folder + "/made", vfs::FolderDelete::with_contents);
  ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
  EXPECT_FALSE(std::filesystem::exists(on_server(folder + "/made")));
  EXPECT_TRUE(std::filesystem::exists(on_server(folder + "/kept/k")));  // the link was removed, not entered

  EXPECT_EQ(location->delete_entry("/", vfs::FolderDelete::with_contents).error().message,
            "FTP: the connection root cannot be changed or deleted");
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
  auto refused = location->list_dir(folder);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.ends_with("(530)")) << refused.error().message;
  EXPECT_FALSE(location->is_open());

  location->state()->credentials.connection.username = "anonymous";
  EXPECT_EQ(location->list_dir(folder).error().message, kConnectionLost);
  auto after = location->try_stat(folder + "/a");
  ASSERT_FALSE(after.has_value());  // a lost server is a failure, never an absent entry
  EXPECT_EQ(after.error().message, kConnectionLost);
  EXPECT_FALSE(location->exists(folder + "/a"));
  EXPECT_TRUE(location->stat("/").has_value());
}

TEST_F(FtpFsTest, A550LeavesTheLocationOpenAndARefusedConnectClosesIt) {
  auto location = open("plain");
  ASSERT_TRUE(location);
  EXPECT_FALSE(location->list_dir("/no such folder").has_value());
  EXPECT_TRUE(location->is_open());

  auto listener = os::listen_loopback_tcp();
  ASSERT_TRUE(listener.has_value());
  location->state()->credentials.connection.port = os::local_address(listener->get())->port;
  listener->reset();
  auto refused = location->list_dir("/");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "FTP: connection failed: Connection refused");
  EXPECT_FALSE(location->is_open());
}

TEST_F(FtpFsTest, NamesWithoutTheNetwork) {
  auto location = open("plain");
  ASSERT_TRUE(location);
  EXPECT_EQ(location->join("/docs", "a.txt").value(), "/docs/a.txt");
  EXPECT_EQ(location->join("/", "a.txt").value(), "/a.txt");
  EXPECT_EQ(location->join("/docs", "a\\b").error().message, "FTP: invalid file name");
  EXPECT_EQ(location->join("/docs", "..").error().message, "invalid name: \"..\"");
  EXPECT_EQ(location->parent("/a/b").value(), "/a");
  EXPECT_EQ(location->parent("/a").value(), "/");
  EXPECT_EQ(location->parent("/").value(), std::nullopt);
  EXPECT_EQ(location->display_name("/"), "localhost");
  EXPECT_EQ(location->display_name("/a/b"), "b");
  EXPECT_EQ(location->places().size(), 1u);
  EXPECT_EQ(location->base_folder(), peer->served_folder());
}

}  // namespace
}  // namespace ftp
