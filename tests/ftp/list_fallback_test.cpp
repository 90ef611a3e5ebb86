#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/ftp_fs.h"
#include "support/http_peer.h"
#include "support/temp_dir.h"

namespace ftp {
namespace {

/// A plain login of any user to the loopback server on `port`.
base::Result<std::shared_ptr<FtpFs>> connect_plainly(int port) {
  Credentials credentials;
  credentials.connection.host = "127.0.0.1";
  credentials.connection.port = static_cast<std::uint16_t>(port);
  credentials.connection.username = "user";
  credentials.connection.security = "plain";
  credentials.password = secrets::SecretText(std::string_view("password"));
  auto config = protocol::tls_client_config();
  if (!config) return base::fail(config.error().error());
  return connect(credentials, std::make_shared<protocol::Connector>(*config), runtime::task_pool());
}

// A server without MLSD whose LIST leaves out names beginning with "." and does not take "-a" (it ignores
// the option, refuses it, or reads it as a name) still lists each folder, from a plain LIST; every measure of
// a tree there is partial, so a copy of it never reads as complete. A passing refusal asks for no other
// listing: it fails as it came.
TEST(ListOptionsFallback, FoldersListPlainlyAndTheirTreesArePartial) {
  const struct {
    const char* mode;
    bool lists;
  } cases[] = {{"ignore", true}, {"refuse", true}, {"name", true}, {"busy", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    testing_support::TempDir root;
    std::filesystem::create_directories(root.str() + "/site/assets");
    std::ofstream(root.str() + "/site/.htaccess") << "deny from all\n";
    std::ofstream(root.str() + "/site/index.html") << "<p>hi</p>\n";
    std::ofstream(root.str() + "/site/assets/app.js") << "run();\n";
    testing_support::PythonHttpPeer server(PLOVIK_LIST_OPTIONS_SERVER, {root.str(), c.mode});
    ASSERT_GT(server.port(), 0);
    const auto list_arguments = [&] {
      std::vector<std::string> arguments;
      for (const auto& request : server.requests()) {
        if (request["command"] == "LIST") arguments.push_back(request["argument"]);
      }
      return arguments;
    };

    auto location = connect_plainly(server.port());
    if (!c.lists) {
      ASSERT_FALSE(location.has_value());
      EXPECT_EQ(location.error().message, "FTP: list folder: server rejected the operation (450)");
      EXPECT_EQ(list_arguments(), (std::vector<std::string>{"-a"})) << "a passing refusal was asked again plainly";
      continue;
    }
    ASSERT_TRUE(location.has_value()) << location.error().message;

    const vfs::FolderSize size = (*location)->walk("/site", runtime::task_pool(), {});
    EXPECT_TRUE(size.partial) << "a tree whose hidden entries may be missing measured as whole";
    EXPECT_EQ(size.files, 2u);
    auto listed = (*location)->list_dir("/site");
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    std::vector<std::string> names;
    for (const vfs::FileMeta& entry : *listed) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"assets", "index.html"}));
    // Every folder was asked for with "-a" first and then plainly.
    const auto arguments = list_arguments();
    ASSERT_FALSE(arguments.empty());
    ASSERT_EQ(arguments.size() % 2, 0u);
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
      EXPECT_EQ(arguments[i], "-a");
      EXPECT_EQ(arguments[i + 1], "");
    }
  }
}

// A server that chooses its own name for every STOU (in its working folder, as proftpd and pure-ftpd do)
// gets no data, and the refusal names where the empty file it made really is; a server that does not take
// STOU with a name at all (what a Keep Both upload meets there too) is refused with the same limit in the
// same words. Nothing is written into the folder asked for.
TEST(ListOptionsFallback, UploadsRefusedByServersWithoutExactNamesSayWhereAndWhy) {
  const std::string limit = "This server must support exact-name STOU uploads; no existing file was overwritten";
  for (const std::string mode : {"unique", "nostou"}) {
    SCOPED_TRACE(mode);
    testing_support::TempDir root;
    std::filesystem::create_directories(root.str() + "/mixed");
    testing_support::PythonHttpPeer server(PLOVIK_LIST_OPTIONS_SERVER, {root.str(), mode});
    ASSERT_GT(server.port(), 0);
    auto location = connect_plainly(server.port());
    ASSERT_TRUE(location.has_value()) << location.error().message;

    for (const std::string name : {"report.txt", "report (2).txt"}) {
      auto writer = (*location)->open_write("/mixed/" + name);
      ASSERT_TRUE(writer.has_value());
      ASSERT_TRUE((*writer)->write("data", 4).has_value());
      const base::Status shut = (*writer)->shutdown();
      ASSERT_FALSE(shut.has_value());
      std::vector<std::string> made;
      for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
        if (entry.is_regular_file()) made.push_back(entry.path().filename().string());
      }
      EXPECT_TRUE(std::filesystem::is_empty(root.path() / "mixed")) << "something was written where asked";
      if (mode == "unique") {
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(std::filesystem::file_size(root.path() / made[0]), 0u) << "data was sent to the server's name";
        EXPECT_EQ(shut.error().message, "FTP: server created a different unique name or upload was cancelled; "
                                        "inspect /" + made[0] + ". " + limit);
        std::filesystem::remove(root.path() / made[0]);
      } else {
        EXPECT_TRUE(made.empty());
        EXPECT_EQ(shut.error().message, "FTP: STOU: operation unsupported by the server (500). " + limit);
        EXPECT_EQ(shut.error().kind, base::ErrorKind::unsupported);
      }
    }
    EXPECT_TRUE((*location)->is_open()) << "a refusal of the server's way lost the location";
  }
}

}  // namespace
}  // namespace ftp
