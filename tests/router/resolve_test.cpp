/*
 * Checks the step from the text of a location to the backend that serves it, and the shared state
 * behind that step. Resolution picks a backend by scheme, looks up remote ones in the session map
 * of their kind, and returns the backend with the path it understands and the prefix that turns
 * such a path back into a location. Sessions must therefore be in their maps before a location is
 * resolved. Further tests cover the archive cache, the session maps on their own, and the label
 * taken from a WebDAV address.
 */
#include "router/resolve.h"

#include <gtest/gtest.h>

#include "router_fixture.h"
#include "support/matchers.h"

namespace router_testing {
namespace {

using namespace testing_support;

using base::ErrorKind;
using ::testing::ElementsAre;

TEST_F(RouterTest, ResolvesEachKindToItsBackendInnerPathAndRootPrefix) {
  open_ssh("box");
  open_s3(kIdA);
  router->drive_sessions().put("me@example.org", std::make_shared<FakeDrive>());
  struct Row {
    std::string text, inner, prefix;
    std::shared_ptr<vfs::Vfs> backend;
  };
  const std::vector<Row> rows = {
      {"/home/u/x", "/home/u/x", "local://", local},
      {"local:///home/u/x", "/home/u/x", "local://", local},
      {"C:\\x", "C:\\x", "local://", local},
      {"recycle-bin://", "/", "recycle-bin://", bin},
      {"recycle-bin:///%2Fa", "/%2Fa", "recycle-bin://", bin},
      {"ssh://box/etc", "/etc", "ssh://box", router->ssh_sessions().get("box").value()},
      {"ssh://box", "~", "ssh://box", router->ssh_sessions().get("box").value()},
      {"gdrive://me@example.org/My Drive", "/My Drive", "gdrive://me@example.org",
       router->drive_sessions().get("me@example.org").value()},
      {"s3://" + kIdA + "/a/", "/a/", "s3://" + kIdA, router->s3_sessions().get(kIdA).value()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto resolved = router::resolve_backend(*router, row.text);
    // The result is dereferenced below, so a failed row has to end the test here.
    ASSERT_THAT(resolved, IsOk());
    EXPECT_EQ(resolved->inner_path, row.inner);
    EXPECT_EQ(resolved->root_prefix, row.prefix);
    // Shared pointers compare by address, so this demands the very session stored in the map, not
    // an equal one.
    EXPECT_EQ(resolved->backend, row.backend);
  }
}

// Two cases are covered: no session under the key, and a session that is there but no longer
// usable. SSH words them differently, while an FTP session that was closed gets the same kind of
// message as an S3 id that was never opened. Keys are case-sensitive, so Box does not find box.
TEST_F(RouterTest, ResolutionFailsWithTheSessionMessages) {
  auto dead = open_ssh("dead");
  // The map holds the same object, so the change is seen by the router although the session is
  // already stored.
  dead->alive = false;
  open_ssh("box");
  auto closed_ftp = open_ftp(kIdB, "/");
  closed_ftp->open = false;
  auto expired = std::make_shared<FakeDrive>();
  expired->signed_in = false;
  router->drive_sessions().put("old@example.org", expired);
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"computer:///", "Choose a folder in This PC"},
      {"network://", "Choose a folder in Network"},
      {"ssh://other/x", "Not connected to other. Open the location again or press Ctrl+Shift+S to connect."},
      {"ssh://Box/x", "Not connected to Box. Open the location again or press Ctrl+Shift+S to connect."},
      {"ssh://dead/x", "Connection to dead lost. Open the location again to reconnect."},
      {"gdrive://new@example.org", "Not connected to Google Drive as new@example.org. Open the location again to connect."},
      {"gdrive://old@example.org", "Google Drive sign-in has expired or was revoked. Sign in again from Edit Server"},
      {"s3://" + kIdA + "/", "S3: not connected. Open the location again to reconnect"},
      {"webdav://" + kIdA + "/", "WebDAV: not connected. Open the location again to reconnect"},
      {"ftp://" + kIdB + "/", "FTP: not connected. Open the location again to reconnect"},
      {"sftp://box/x", "sftp:// locations are not supported"},
  };
  for (const auto& [text, message] : rows) {
    SCOPED_TRACE(text);
    auto resolved = router::resolve_backend(*router, text);
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().message, message);
  }
  // A failed lookup neither removes nor adds entries.
  EXPECT_THAT(router::snapshot_sessions(router->ssh_sessions()).size(), 2u);
}

// Nine archives are opened for eight places, so /a1.zip, the least recently used, falls out. The
// paths are listed from the oldest use to the latest.
TEST_F(RouterTest, ArchiveCacheKeepsTheEightMostRecentlyUsed) {
  for (int i = 1; i <= 9; ++i) {
    ASSERT_THAT(router::archive_backend(*router, "/a" + std::to_string(i) + ".zip"), IsOk());
  }
  EXPECT_EQ(archives_opened, 9);
  EXPECT_THAT(router->archives().paths(), ElementsAre("/a2.zip", "/a3.zip", "/a4.zip", "/a5.zip", "/a6.zip",
                                                      "/a7.zip", "/a8.zip", "/a9.zip"));
  // A hit counts as a use: /a3.zip moves from second place to the end, leaving /a2.zip next to be
  // dropped.
  auto cached = router::archive_backend(*router, "/a3.zip");
  ASSERT_THAT(cached, IsOk());
  EXPECT_EQ(archives_opened, 9);  // moved to the recent end, not rebuilt
  EXPECT_EQ(router->archives().paths().back(), "/a3.zip");
  ASSERT_THAT(router::archive_backend(*router, "/a1.zip"), IsOk());
  EXPECT_EQ(archives_opened, 10);  // the first was dropped, so it is built again
  // Reopening /a1.zip pushed out /a2.zip, and since /a3.zip had moved, /a4.zip is now the oldest.
  EXPECT_EQ(router->archives().paths().front(), "/a4.zip");
  // The backend resolution hands out stays usable after eviction.
  EXPECT_EQ(router::resolve_backend(*router, "zip:///a1.zip::/x")->backend,
            router::archive_backend(*router, "/a1.zip").value());
}

// An opener reports an ordinary failure through its Result; an exception is different and leaves
// the cache refusing all later calls, even for other paths.
TEST(ArchiveCache, AnOpenerThatFailsInsideTheLockPoisonsTheCache) {
  router::ArchiveCache cache([](const std::string& path) -> base::Result<std::shared_ptr<vfs::Vfs>> {
    if (path == "/bad.zip") throw std::runtime_error("opener failed");
    return std::shared_ptr<vfs::Vfs>(std::make_shared<Forwarding<vfs::Vfs>>());
  });
  EXPECT_THROW((void)cache.get("/bad.zip"), std::runtime_error);
  // The opener would succeed for this path, so the error can only stem from the earlier exception.
  EXPECT_THAT(cache.get("/good.zip"), FailsWith(ErrorKind::other, "poisoned lock: another task failed inside"));
}

// The sessions go in as b, then a, and the snapshot returns them in key order. Removal passes the
// stored pointer to the caller, and a missing key is a success holding null, not an error, so
// callers must test the pointer as well.
TEST(SessionMap, RemoveHandsBackTheSessionWhichLivesOnWhileHeld) {
  router::SessionMap<vfs::SshSession> map;
  auto session = std::make_shared<FakeSsh>();
  map.put("b", session);
  map.put("a", std::make_shared<FakeSsh>());
  auto snapshot = router::snapshot_sessions(map);
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot[0].first, "a");
  EXPECT_EQ(snapshot[1].first, "b");
  auto removed = router::session_map_remove(map, "b");
  ASSERT_THAT(removed, IsOk());
  EXPECT_EQ(*removed, session);
  EXPECT_EQ(router::session_map_get(map, "b").value(), nullptr);
  EXPECT_EQ(router::session_map_remove(map, "b").value(), nullptr);
}

TEST(WebDavLabel, IsTheHostOfTheAddress) {
  EXPECT_EQ(router::webdav_label("https://dav.example.org:8443/remote.php/"), "dav.example.org");
  EXPECT_EQ(router::webdav_label("http://user:pw@files.local/dav"), "files.local");
  EXPECT_EQ(router::webdav_label("http://[::1]:8080/"), "[::1]");
  EXPECT_EQ(router::webdav_label("not a url"), "WebDAV");
  EXPECT_EQ(router::webdav_label("file:///tmp"), "WebDAV");
}

}  // namespace
}  // namespace router_testing
