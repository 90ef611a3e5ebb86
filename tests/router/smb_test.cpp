// "smb://server/": a server's shares listed through the share listing, read-only, named and joined like the
// other server kinds; a share folder opened through the share connection, as its folder on this computer.
#include <gtest/gtest.h>

#include <mutex>

#include "fakes.h"
#include "router/completion.h"
#include "router/router.h"
#include "support/matchers.h"

namespace router_testing {
namespace {

using namespace testing_support;
using base::ErrorKind;
using vfs::Crumb;

constexpr std::string_view kMount = "/run/user/1000/gvfs/smb-share:server=nas,share=docs";

class SmbLocationTest : public ::testing::Test {
 protected:
  SmbLocationTest() {
    local->memory->put_folder(std::string(kMount));
    local->memory->put_folder(std::string(kMount) + "/reports");
    local->memory->put_file(std::string(kMount) + "/reports/q1.txt", "q1");
    router::RouterParts parts;
    parts.local = local;
    parts.list_shares = [this](const std::string& server,
                               router::SharePrompt prompt) -> base::Result<std::vector<vfs::FileMeta>> {
      std::lock_guard lock(mutex);
      asked.push_back("list " + server + (prompt == router::SharePrompt::ask ? "" : " as a guest"));
      if (server != "nas") return base::fail(ErrorKind::unreachable, "cannot list the shared folders of " + server + ": No route to host");
      vfs::FileMeta docs{"docs", "smb://nas/docs", true, false, false, 0, {}, {}, {}, {}};
      vfs::FileMeta photos{"Photos", "smb://nas/Photos", true, false, false, 0, {}, {}, {}, {}};
      return std::vector<vfs::FileMeta>{docs, photos};
    };
    parts.connect_share = [this](const std::string& uri) -> base::Result<std::string> {
      std::lock_guard lock(mutex);
      asked.push_back("connect " + uri);
      if (uri != "smb://nas/docs") {
        return base::fail(ErrorKind::permission, "Could not connect to the network folder: Permission denied");
      }
      return std::string(kMount);
    };
    router = std::make_shared<router::Router>(std::move(parts));
  }

  std::shared_ptr<FakeLocal> local = std::make_shared<FakeLocal>();
  std::mutex mutex;
  std::vector<std::string> asked;
  std::shared_ptr<router::Router> router;
};

std::vector<std::string> paths_of(const std::vector<vfs::FileMeta>& entries) {
  std::vector<std::string> paths;
  for (const vfs::FileMeta& entry : entries) paths.push_back(entry.path);
  return paths;
}

TEST_F(SmbLocationTest, AServerListsItsSharesAsLocations) {
  auto shares = router->list_dir("smb://nas/");
  ASSERT_THAT(shares, IsOk());
  EXPECT_EQ(paths_of(*shares), (std::vector<std::string>{"smb://nas/docs", "smb://nas/Photos"}));
  EXPECT_EQ((*shares)[1].name, "Photos");
  EXPECT_TRUE((*shares)[1].is_dir);
  EXPECT_THAT(router->list_dir("smb://gone"),
              FailsWith(ErrorKind::unreachable, "cannot list the shared folders of gone: No route to host"));
  auto entry = router->stat("smb://nas");
  ASSERT_THAT(entry, IsOk());
  EXPECT_EQ(entry->name, "nas");
  EXPECT_EQ(entry->path, "smb://nas/");
  EXPECT_TRUE(entry->is_dir);
  EXPECT_THAT(router->resolve("smb://nas"), HasValue(std::string("smb://nas/")));
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked, (std::vector<std::string>{"list nas", "list gone"}));
}

// Only the folder's listing may ask the user to sign in: the location field's completion and a walk list the
// shares as a guest, so that typing an address never raises a prompt.
TEST_F(SmbLocationTest, OnlyTheFoldersListingMayAskToSignIn) {
  auto rows = router::complete_folders(*router, "local:///", "smb://nas/d", false, 10);
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].path, "smb://nas/docs");
  ASSERT_THAT(router->list_dir_for_walk("smb://nas/"), IsOk());
  ASSERT_THAT(router->list_dir_stream("smb://nas/"), IsOk());
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked, (std::vector<std::string>{"list nas as a guest", "list nas as a guest", "list nas"}));
}

// Nothing of a server's list of shares can be changed, and no operation but opening reaches into a share:
// a share's row is a folder of its own name, and deleting it never deletes what the share holds.
TEST_F(SmbLocationTest, AServerIsReadOnly) {
  EXPECT_EQ(router->capabilities("smb://nas/"), vfs::Capabilities{});
  EXPECT_EQ(router->capabilities("smb://nas/docs"), vfs::Capabilities{});
  EXPECT_THAT(router->create_dir("smb://nas/new"), FailsWith(ErrorKind::unsupported));
  EXPECT_THAT(router->delete_entry("smb://nas/docs", vfs::FolderDelete::with_contents), FailsWith(ErrorKind::unsupported));
  EXPECT_THAT(router->rename("smb://nas/docs", "smb://nas/d2"), FailsWith(ErrorKind::unsupported));
  EXPECT_THAT(router->open_write("smb://nas/x.txt"), FailsWith(ErrorKind::unsupported));
  EXPECT_THAT(router->list_dir("smb://nas/docs"), FailsWith(ErrorKind::unsupported));
  auto share = router->stat("smb://nas/docs");
  ASSERT_THAT(share, IsOk());
  EXPECT_EQ(share->name, "docs");
  EXPECT_TRUE(share->is_dir);
  EXPECT_TRUE(local->memory->content(std::string(kMount) + "/reports/q1.txt").has_value());
  std::lock_guard lock(mutex);
  EXPECT_TRUE(asked.empty()) << asked.front();
}

TEST_F(SmbLocationTest, NamesCrumbsAndJoins) {
  EXPECT_EQ(router->breadcrumbs("smb://nas/"),
            (std::vector<Crumb>{{"Network", "network:///"}, {"nas", "smb://nas/"}}));
  EXPECT_EQ(router->display_name("smb://nas/"), "nas");
  EXPECT_EQ(router->display_name("smb://nas/docs"), "docs");
  EXPECT_THAT(router->join("smb://nas/", "docs"), HasValue(std::string("smb://nas/docs")));
  EXPECT_THAT(router->parent("smb://nas/"), HasValue(std::optional<std::string>("network:///")));
}

// Opening a share folder connects the share and goes on as its local folder: the tab's location becomes
// "local://"; a refused connection keeps its kind and text.
TEST_F(SmbLocationTest, AShareOpensAsItsLocalFolder) {
  const std::string mount = "local://" + std::string(kMount);
  EXPECT_THAT(router->resolve("smb://nas/docs"), HasValue(mount));
  auto opened = router->resolve("smb://nas/docs/reports/");
  ASSERT_THAT(opened, HasValue(mount + "/reports"));
  auto listing = router->list_dir(*opened);
  ASSERT_THAT(listing, IsOk());
  EXPECT_EQ(paths_of(*listing), (std::vector<std::string>{mount + "/reports/q1.txt"}));
  EXPECT_THAT(router->resolve("smb://nas/secret"),
              FailsWith(ErrorKind::permission, "Could not connect to the network folder: Permission denied"));
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked, (std::vector<std::string>{"connect smb://nas/docs", "connect smb://nas/docs",
                                             "connect smb://nas/secret"}));
}

}  // namespace
}  // namespace router_testing
