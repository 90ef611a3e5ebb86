/*
 * Tests folder listings and the start of a transfer directly on a logged-in control connection,
 * one level below the location class. `log_in` opens that connection with the security asked for,
 * and the tests hand it to `list_folder` or `start_transfer`. The files are put straight into the
 * served folder on disk, so the listing can be compared with known names and sizes.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ftp/data.h"
#include "ftp/login.h"
#include "vfs/listing_order.h"
#include "vsftpd_peer.h"

namespace ftp::protocol {
namespace {

class VsftpdData : public ftp_testing::VsftpdSuite {
 protected:
  ControlConnection log_in(const std::string& security) {
    auto config = tls_client_config();
    EXPECT_TRUE(config.has_value());
    auto control = login(peer->credentials(security), std::make_shared<Connector>(*config), std::nullopt, nullptr);
    EXPECT_TRUE(control.has_value()) << control.error().message;
    return std::move(*control);
  }
};

TEST_F(VsftpdData, ListsThroughListOnEveryDataSecurity) {
  const std::string folder = peer->served_folder() + "/pub/listed";
  std::filesystem::create_directories(folder + "/sub folder");
  std::filesystem::create_directories(folder + "/.well-known");
  std::ofstream(folder + "/Ünïcode name.txt") << "12345";
  std::ofstream(folder + "/.htaccess") << "deny";
  for (const char* security : {"plain", "explicit", "implicit"}) {
    SCOPED_TRACE(security);
    ControlConnection control = log_in(security);
    auto listed = list_folder(control, "/pub/listed");
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    // vsftpd hides names beginning with "." from a plain LIST: they are asked for, and "." and ".." of that
    // listing are no entries.
    EXPECT_FALSE(listed->hidden_may_be_missing);
    // The entries come in the server's order; the location sorts them (FtpFs::list_dir).
    std::vector<vfs::FileMeta> entries = listed->entries;
    vfs::sort_listing(entries);
    // The sorted order puts folders before files and orders each group by name, which fixes the
    // positions checked below.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.at(0).name, ".well-known");
    EXPECT_TRUE(entries.at(0).is_dir);
    EXPECT_TRUE(entries.at(0).hidden);
    EXPECT_EQ(entries.at(1).name, "sub folder");
    EXPECT_TRUE(entries.at(1).is_dir);
    EXPECT_EQ(entries.at(2).name, ".htaccess");
    EXPECT_TRUE(entries.at(2).hidden);
    EXPECT_EQ(entries.at(2).size, 4u);
    EXPECT_EQ(entries.at(3).name, "Ünïcode name.txt");
    EXPECT_EQ(entries.at(3).path, "/pub/listed/Ünïcode name.txt");
    EXPECT_EQ(entries.at(3).size, 5u);
    EXPECT_FALSE(entries.at(3).version_tag.has_value());  // LIST: vsftpd has no MLSD

    // A second data connection of the same login resumes its TLS session.
    auto again = list_folder(control, "/");
    ASSERT_TRUE(again.has_value()) << again.error().message;
  }
}

TEST_F(VsftpdData, RefusesAMissingFolderAndFile) {
  ControlConnection control = log_in("explicit");
  auto missing = list_folder(control, "/no such folder");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "FTP: open folder: not found, permission denied or name unavailable (550)");
  // A 550 concerns one name and leaves the login usable, so the same `control` goes on to serve
  // the RETR.
  EXPECT_FALSE(missing.error().loses_connection());

  // `list_folder` takes a path counted from the connection root, while `start_transfer` is given
  // the full path on the server, hence the served folder in front.
  auto retrieved = start_transfer(control, "RETR", peer->served_folder() + "/pub/absent.bin");
  ASSERT_FALSE(retrieved.has_value());
  EXPECT_EQ(retrieved.error().message, "FTP: RETR: not found, permission denied or name unavailable (550)");
}

}  // namespace
}  // namespace ftp::protocol
