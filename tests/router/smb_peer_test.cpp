// Network folders against a real SMB server: tests/peers/smb_session.sh runs this program beside smbd on
// the SMB port of a private loopback, with gvfs and its FUSE bridge on a private session bus. Run directly,
// without that session, every test is skipped.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "localfs/local_fs.h"
#include "os/network_share.h"
#include "os/smb_shares.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "support/matchers.h"
#include "support/waiting.h"
#include "volumes/shares.h"
#include "volumes/volumes.h"

namespace {

using namespace testing_support;

/// Connects `uri` as the program does, but with no window to ask for a password, running the default main
/// context as the program's main thread does until GIO answers (GIO answers an unhandled question there).
base::Result<std::string> connect(const std::string& uri) {
  std::optional<base::Result<std::string>> answer;
  os::connect_smb_share(nullptr, uri, [&answer](base::Result<std::string> path) { answer = std::move(path); });
  while (!answer) g_main_context_iteration(nullptr, TRUE);
  return std::move(*answer);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SmbPeerTest : public ::testing::Test {
 protected:
  // The server starts the worker that answers share listings on the first listing, and on a busy machine
  // drops a listing that comes while it starts: the suite waits until the server answers one.
  static void SetUpTestSuite() {
    if (std::getenv("PLOVIK_SMB_SHARE_DIR") == nullptr) return;
    const auto answers = [] { return os::enumerate_smb_shares("127.0.0.1", std::chrono::seconds(30)).has_value(); };
    (void)testing_support::eventually(answers, std::chrono::minutes(3));
  }

  void SetUp() override {
    if (std::getenv("PLOVIK_SMB_SHARE_DIR") == nullptr) GTEST_SKIP() << "runs only beside smbd (smb_session.sh)";
  }
  void TearDown() override { pool.shutdown(); }

  runtime::ElasticPool pool;
  runtime::BlockingPool blocking{2};
};

// The share is mounted through GIO and answered as its FUSE folder, where its file reads as written on the
// server once the FUSE bridge has heard of the mount; a second connection finds it mounted and answers the
// same folder.
TEST_F(SmbPeerTest, AShareConnectsAsItsLocalFolder) {
  auto folder = connect("smb://127.0.0.1/share");
  ASSERT_THAT(folder, IsOk());
  EXPECT_TRUE(folder->find("smb-share:server=127.0.0.1,share=share") != std::string::npos) << *folder;
  EXPECT_TRUE(testing_support::eventually([&] { return read_text(*folder + "/hello.txt") == "hello\n"; },
                                          std::chrono::seconds(10)));
  EXPECT_THAT(connect("smb://127.0.0.1/share"), HasValue(*folder));
}

// A share the server does not offer and a server that does not answer are refused with GIO's reason.
TEST_F(SmbPeerTest, AMissingShareOrServerIsRefused) {
  for (const char* uri : {"smb://127.0.0.1/no-such-share", "smb://127.0.0.2/share"}) {
    auto refused = connect(uri);
    ASSERT_FALSE(refused.has_value()) << uri;
    EXPECT_TRUE(refused.error().message.starts_with(os::kNetworkFolderRefusal)) << refused.error().message;
  }
}

// "smb://127.0.0.1/" lists the server's disk share (not IPC$); opening the share's row connects it and goes
// on as its local folder, which lists the server's file.
TEST_F(SmbPeerTest, TheServersLocationListsItsSharesAndOpensOne) {
  localfs::LocalServices services;
  services.volumes = std::make_shared<volumes::VolumeService>(pool, volumes::VolumeFacts::system());
  router::RouterParts parts;
  parts.local = std::make_shared<localfs::LocalFs>(blocking, services);
  parts.list_shares = [this](const std::string& server) { return volumes::list_server_shares(pool, server); };
  parts.connect_share = connect;
  router::Router router(std::move(parts));

  auto shares = router.list_dir("smb://127.0.0.1/");
  ASSERT_THAT(shares, IsOk());
  ASSERT_EQ(shares->size(), 1u);
  EXPECT_EQ((*shares)[0].name, "share");
  EXPECT_EQ((*shares)[0].path, "smb://127.0.0.1/share");

  auto opened = router.resolve((*shares)[0].path);
  ASSERT_THAT(opened, IsOk());
  EXPECT_TRUE(opened->starts_with("local:///")) << *opened;
  auto files = router.list_dir(*opened);
  ASSERT_THAT(files, IsOk());
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].name, "hello.txt");
  EXPECT_EQ((*files)[0].path, *opened + "/hello.txt");

  EXPECT_THAT(router.list_dir("smb://127.0.0.3/"),
              FailsWith(base::ErrorKind::unreachable,
                        "cannot list the shared folders of 127.0.0.3: Connection refused (os error 111)"));
}

}  // namespace
