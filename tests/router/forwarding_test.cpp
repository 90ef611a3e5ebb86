/*
 * Drives a router over fake backends and checks the translation in both directions: locations with
 * a scheme go in, the backend sees its own bare paths, and its answers come back as locations
 * again. The local fake is in place from the start of a fixture test, while a remote session has
 * to be opened before its host can answer. Without one, calls that can carry an error name the
 * host, and the others fall back on a neutral value. The fakes record what reached them, and those
 * records grow through a test, so later expectations include earlier calls.
 */
#include <gtest/gtest.h>

#include "router_fixture.h"
#include "support/matchers.h"

namespace router_testing {
namespace {

using namespace testing_support;

using base::ErrorKind;

TEST_F(RouterTest, ListingsAndStatHandBackWholeLocations) {
  auto ssh = open_ssh("box");
  ssh->memory->put_file("/etc/hosts", "x");
  auto listing = router->list_dir("ssh://box/etc");
  ASSERT_THAT(listing, IsOk());
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ((*listing)[0].path, "ssh://box/etc/hosts");
  EXPECT_EQ(router->stat("ssh://box/etc/hosts")->path, "ssh://box/etc/hosts");
  // A missing entry is a success without a value here, so value() may be called; only stat has to
  // turn it into an error.
  EXPECT_EQ(router->try_stat("ssh://box/etc/nothing").value(), std::nullopt);
  EXPECT_EQ(router->list_dir_for_walk("ssh://box/etc").value()[0].path, "ssh://box/etc/hosts");
  EXPECT_EQ(router->list_dir_with_usage("ssh://box/etc")->rows[0].meta.path, "ssh://box/etc/hosts");
  auto stream = router->list_dir_stream("ssh://box/etc");
  ASSERT_THAT(stream, IsOk());
  // Two layers are unwrapped: the outer one is empty at the end of the stream, the inner one holds
  // either a batch or an error.
  EXPECT_EQ((*stream)->next().value().value().entries[0].path, "ssh://box/etc/hosts");
  EXPECT_THAT(router->list_dir("ssh://nobody/x"),
              FailsWith(ErrorKind::unreachable,
                        "Not connected to nobody. Open the location again or press Ctrl+Shift+S to connect."));
  local->memory->put_file("/home/u/a.txt", "1");
  EXPECT_EQ(router->stat("/home/u/a.txt")->path, "local:///home/u/a.txt");
}

TEST_F(RouterTest, ACopysReaderKeepsTheBackendsIdentityOfTheOpenedFile) {
  local->memory->put_file("/home/u/a.txt", "1");
  auto opened = router->open_read_for_transfer("local:///home/u/a.txt");
  ASSERT_THAT(opened, IsOk());
  EXPECT_EQ(opened->version_tag, std::optional<std::string>("opened:/home/u/a.txt"));
  char byte = 0;
  EXPECT_EQ(opened->stream->read(&byte, 1).value(), 1u);
  EXPECT_EQ(byte, '1');
  // A missing session fails at the open, before there is a stream to read from.
  EXPECT_THAT(router->open_read_for_transfer("ssh://nobody/x"), FailsWith(ErrorKind::unreachable));
}

TEST_F(RouterTest, AHomeRelativeBackendPathIsPrefixedWithASeparator) {
  router::LocationRoot root{"ssh://box", "~", true};
  EXPECT_EQ(root.location_of("~/x"), "ssh://box/~/x");
  EXPECT_EQ(root.location_of("/x"), "ssh://box/x");
  // The parsed location views the text it was given, so the text must outlive it.
  const std::string text = root.location_of("~/x");
  auto reparsed = location::parse_location(text);
  ASSERT_THAT(reparsed, IsOk());
  // Parsing undoes the joining: the added separator is dropped again and the backend gets "~/x",
  // not "/~/x".
  EXPECT_EQ(reparsed->get<location::ParsedLocation::Ssh>()->path, "~/x");
  EXPECT_EQ((router::LocationRoot{"local://", "", false}.location_of("/a")), "local:///a");
}

// Local folders, devices and archives climb on into what holds them, but the root of a remote
// session, the bin and the virtual roots are tops without a parent.
TEST_F(RouterTest, ParentsClimbToThisPcAndOutOfArchives) {
  open_ssh("box");
  open_s3(kIdA);
  open_ftp(kIdA, "/");
  router->webdav_sessions().put(kIdA, std::make_shared<FakeWebDav>());
  router->drive_sessions().put("me@x.org", std::make_shared<FakeDrive>());
  const std::string phone = devicefs::encode_device_name("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\Phone");
  const std::string dcim = devicefs::encode_device_name("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\Phone\\DCIM");
  devices->names.record(phone, {"Phone", std::nullopt});
  devices->names.record(dcim, {"DCIM", phone});
  // The original path is packed into a single segment, so the parent of the item is the bin itself
  // and not a folder "/t/files" inside it.
  const std::string item = "recycle-bin://" + vfs::recycle_item_path("/t/files/a.txt");
  const std::optional<std::string> none;
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"/", "computer:///"},
      {"/a/b", "local:///a"},
      {"device://" + phone, "computer:///"},
      {"device://" + dcim, "device://" + phone},
      {"zip:///a/b.zip::/", "local:///a"},
      {"zip:///a/b.zip::/x/y", "zip:///a/b.zip::/x"},
      {"ssh://box/", none},
      {"gdrive://me@x.org/", none},
      {"gdrive://me@x.org/My Drive", "gdrive://me@x.org/"},
      {"s3://" + kIdA + "/", none},
      {"webdav://" + kIdA + "/", none},
      {"ftp://" + kIdA + "/", none},
      {"ftp://" + kIdA + "/d/e", "ftp://" + kIdA + "/d"},
      {"recycle-bin://", none},
      {"recycle-bin:///", none},
      {item, "recycle-bin:///"},
      {"network:///", none},
      {"computer:///", none},
  };
  for (const auto& [location, parent] : rows) {
    // For a top the call must succeed with an empty value; an error would not match, even though
    // both mean there is nowhere to climb.
    EXPECT_THAT(router->parent(location), HasValue(parent)) << location;
  }
}

// No S3 session is opened in this test. These calls have no way to report an error, so each must
// give an answer its caller can go on with: false, null, defaults or a zero size.
TEST_F(RouterTest, OperationsWithoutAMessageFallBackOnAConnectionThatIsNotOpen) {
  const std::string s3 = "s3://" + kIdA + "/x";
  EXPECT_FALSE(router->exists(s3));
  // Stays true without a session, unlike exists, so the two must not be used for one another.
  EXPECT_TRUE(router->path_is_known(s3));
  EXPECT_EQ(router->limits(s3), vfs::LocationLimits{});
  // The comparison above would follow a changed default; this line pins the number itself.
  EXPECT_EQ(router->limits(s3).walk_concurrency, 24u);
  EXPECT_EQ(router->space_usage(s3), std::nullopt);
  EXPECT_FALSE(router->skip_in_walks(s3));
  EXPECT_FALSE(router->can_create_symlinks(s3));
  EXPECT_EQ(router->remote_find(s3, {}), nullptr);
  EXPECT_EQ(router->remote_grep(s3, {}), std::nullopt);
  EXPECT_EQ(router->open_walk(s3), nullptr);
  // Null is not limited to closed connections: the virtual root has no walk of its own either.
  EXPECT_EQ(router->open_walk("computer:///"), nullptr);
  runtime::ElasticPool pool;
  EXPECT_EQ(router->walk(s3, pool, {}), vfs::FolderSize{});
  EXPECT_FALSE(router->writes_appear_on_shutdown());
}

TEST_F(RouterTest, RemoteGrepPassesOnlyCandidatesOfTheSearchedHost) {
  auto ssh = open_ssh("box");
  auto grep = router->remote_grep("ssh://box/~", {});
  ASSERT_TRUE(grep.has_value());
  EXPECT_EQ(ssh->grep_root, "~");
  // "boxer" and "bo" catch a comparison by text prefix in either direction. The rest are a local
  // path and a scheme the router does not know.
  for (std::string candidate : {"ssh://box/~/a.txt", "ssh://boxer/~/b.txt", "ssh://box/etc/c", "/home/u/d",
                                "ssh://bo/~/e", "nope://x"}) {
    // A candidate that is dropped still reports true, so the sender keeps feeding the rest of its
    // list.
    EXPECT_TRUE(grep->input->send(candidate));
  }
  // Only the host decides: "/etc/c" is passed on although the search root is "~". The separator
  // before "~" is removed, the one before "etc" belongs to the path.
  EXPECT_EQ(ssh->grep_input->received, (std::vector<std::string>{"~/a.txt", "/etc/c"}));
  auto hit = grep->hits->next();
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->path, "ssh://box/~/notes.txt");
  grep->input.reset();  // dropping the caller's end closes the backend's
  EXPECT_TRUE(ssh->grep_input->closed);
}

// The list is split by backend and the failures are gathered instead of stopping at the first one.
// The restored lists are never cleared, so each later expectation repeats the earlier items.
TEST_F(RouterTest, RestoreOverAMixedListRestoresEveryItem) {
  const std::string unsupported(vfs::kDefaultUnsupported);
  EXPECT_THAT(router->restore_from_trash({"recycle-bin:///%2Ft%2Fa", "/home/u/b"}), IsOk());
  // The bin gets the item path still encoded; the router removes the scheme and nothing more.
  EXPECT_EQ(bin->restored, (std::vector<std::string>{"/%2Ft%2Fa"}));
  EXPECT_EQ(local->restored, (std::vector<std::string>{"/home/u/b"}));
  // An item that no trash here can restore fails the restore; the items around it are still restored.
  EXPECT_THAT(router->restore_from_trash({"recycle-bin:///%2Ft%2Fc", "ssh://box/c", "/home/u/d", "nope://x"}),
              FailsWith(ErrorKind::unsupported, unsupported + "; nope:// locations are not supported"));
  EXPECT_EQ(bin->restored, (std::vector<std::string>{"/%2Ft%2Fa", "/%2Ft%2Fc"}));
  EXPECT_EQ(local->restored, (std::vector<std::string>{"/home/u/b", "/home/u/d"}));
  // Two items fail with the same text, which is reported once.
  EXPECT_THAT(router->restore_from_trash({"ssh://box/c", "s3://" + kIdA + "/k"}),
              FailsWith(ErrorKind::unsupported, unsupported));
  local->restore_failure = base::Error{ErrorKind::not_found, "b is not in the trash"};
  EXPECT_THAT(router->restore_from_trash({"recycle-bin:///%2Ft%2Fa", "/home/u/b"}),
              FailsWith(ErrorKind::not_found, "b is not in the trash"));
  // Failures are ordered by backend, not by the list: the local one leads although the ssh item
  // comes first, and the leading failure also sets the error kind.
  EXPECT_THAT(router->restore_from_trash({"ssh://box/c", "/home/u/b"}),
              FailsWith(ErrorKind::not_found, "b is not in the trash; " + unsupported));
  // Only Recycle Bin items: the local location is not asked.
  const int local_calls = local->calls("restore_from_trash");
  EXPECT_THAT(router->restore_from_trash({"recycle-bin:///%2Fx"}), IsOk());
  EXPECT_EQ(local->calls("restore_from_trash"), local_calls);
}

TEST(RouterWithoutRecycleBin, RestoreRefusesTheBinItemsAndRestoresTheLocalOnes) {
  auto local = std::make_shared<FakeLocal>();
  router::RouterParts parts;
  parts.local = local;
  router::Router router(std::move(parts));
  // Both bin items fail with one shared message, and the local item between them is still
  // restored.
  EXPECT_THAT(router.restore_from_trash({"recycle-bin:///%2Ft%2Fa", "/home/u/b", "recycle-bin:///%2Ft%2Fc"}),
              FailsWith(ErrorKind::unsupported, std::string(vfs::kDefaultUnsupported)));
  EXPECT_EQ(local->restored, (std::vector<std::string>{"/home/u/b"}));
  local->restore_failure = base::Error{ErrorKind::not_found, "b is not in the trash"};
  // The refusal of the bin items leads although the bin item is listed last, so the kind is
  // unsupported and not not_found.
  EXPECT_THAT(router.restore_from_trash({"/home/u/b", "recycle-bin:///%2Ft%2Fa"}),
              FailsWith(ErrorKind::unsupported, std::string(vfs::kDefaultUnsupported) + "; b is not in the trash"));
}

TEST_F(RouterTest, ChangeWatchingAndTheDesktopTrashGoToTheLocalLocation) {
  router->watch_folders({"ssh://box/x", "s3://" + kIdA + "/"});
  EXPECT_EQ(local->watched, std::vector<std::string>{});
  router->watch_folders({"/a", "ssh://box/x", "local:///b"});
  // Both spellings of a local folder reach the backend as bare paths, and the ssh folder is left
  // out.
  EXPECT_EQ(local->watched, (std::vector<std::string>{"/a", "/b"}));
  local->changes["/a"] = {"/a/x", "/a/y"};
  EXPECT_EQ(router->take_changes("/a"), (std::vector<std::string>{"local:///a/x", "local:///a/y"}));
  // No value, rather than an empty list, sets a location that cannot be watched apart from one
  // without changes.
  EXPECT_EQ(router->take_changes("ssh://box/a"), std::nullopt);
  EXPECT_EQ(router->home().value(), "local:///home/u");

  auto record = router->trash_recoverable("/a/x");
  ASSERT_THAT(record, IsOk());
  EXPECT_EQ(record->path, "local:///a/x");
  EXPECT_THAT(router->trash_recoverable("ssh://box/x"),
              FailsWith(ErrorKind::unsupported, "recoverable trash is only supported for local files"));
  // One location that is not local refuses the whole batch: "/a/x" gets no record either, and
  // there is a single failure. Restoring differs here, since it goes on with the other items.
  auto many = router->trash_recoverable_many({"/a/x", "computer:///"});
  EXPECT_TRUE(many.records.empty());
  const std::vector<base::Error> local_only{{ErrorKind::unsupported, "recoverable trash is only supported for local files"}};
  EXPECT_EQ(many.failures, local_only);
  many = router->trash_recoverable_many({"/a/x", "local:///a/y"});
  ASSERT_EQ(many.records.size(), 2u);
  EXPECT_EQ(many.records[1].path, "local:///a/y");
}

TEST_F(RouterTest, PlacesEndWithTheFixedRowsAndTheLiveSessions) {
  local->place_rows = {vfs::Place{"folder", "Home", "/home/u"}};
  // Opened as b, a, dead, but expected as a, then b: the session rows are sorted rather than kept
  // in opening order.
  auto b = open_ssh("b");
  b->login_folder = "~";
  open_ssh("a");
  // The session is still registered, but being no longer alive it gets no row.
  open_ssh("dead")->alive = false;
  router->drive_sessions().put("me@x.org", std::make_shared<FakeDrive>());
  EXPECT_EQ(router->places(), (std::vector<vfs::Place>{
                                  {"folder", "Home", "local:///home/u"},
                                  {"computer", "This PC", "computer:///"},
                                  {"network", "Network", "network:///"},
                                  {"trash", "Recycle Bin", "recycle-bin:///"},
                                  {"network", "a", "ssh://a/home/me"},
                                  {"network", "b", "ssh://b/~"},
                                  {"network", "me@x.org", "gdrive://me@x.org/My Drive"},
                              }));
}

TEST_F(RouterTest, ResolveGivesTheCanonicalLocation) {
  local->memory->put_folder("/home/u");
  local->memory->put_file("/a.zip", "z");
  auto ssh = open_ssh("box");
  ssh->memory->put_folder("/etc");
  ssh->memory->put_folder("/home/me/docs");
  // A trailing slash is dropped unless it is the whole path, as at the root of an archive. A host
  // without a path resolves to the login folder, and "~" is replaced by it, so "~/docs" becomes
  // "/home/me/docs".
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/home/u/", "local:///home/u"},
      {"zip:///a.zip::/", "zip:///a.zip::/"},
      {"ssh://box/etc/", "ssh://box/etc"},
      {"ssh://box", "ssh://box/home/me"},
      {"ssh://box/~/docs", "ssh://box/home/me/docs"},
  };
  for (const auto& [typed, canonical] : rows) EXPECT_THAT(router->resolve(typed), HasValue(canonical)) << typed;
  // Even the root of an archive is checked: the zip file has to exist.
  EXPECT_THAT(router->resolve("zip:///missing.zip::/"), FailsWith(ErrorKind::not_found));
  EXPECT_THAT(router->resolve("ssh://nobody/etc"),
              FailsWith(ErrorKind::unreachable,
                        "Not connected to nobody. Open the location again or press Ctrl+Shift+S to connect."));
}

}  // namespace
}  // namespace router_testing

namespace router_testing {
namespace {

using namespace testing_support;

TEST_F(RouterTest, VirtualRootsListAsOneCompleteBatchAndRefuseUsage) {
  auto stream = router->list_dir_stream("computer:///");
  ASSERT_THAT(stream, IsOk());
  auto batch = (*stream)->next();
  ASSERT_TRUE(batch.has_value());
  ASSERT_THAT(*batch, IsOk());
  EXPECT_TRUE((*batch)->complete);
  // The end comes as an empty value after the complete batch, not as an error or an empty batch.
  EXPECT_FALSE((*stream)->next().has_value());
  EXPECT_THAT(router->list_dir_with_usage("network:///"),
              FailsWith(base::ErrorKind::invalid_input, "Choose a drive or folder"));
  EXPECT_TRUE(router->exists("computer:///"));
  // A location with an unsupported scheme counts as not existing, since the bool leaves no room
  // for an error.
  EXPECT_FALSE(router->exists("nope://x"));
  EXPECT_EQ(router->remote_find("ssh://nobody/x", {}), nullptr);
  local->memory->put_file("/home/u/a.txt", "1");
  EXPECT_EQ(router->list_dir_for_walk("/home/u").value()[0].path, "local:///home/u/a.txt");
}

}  // namespace
}  // namespace router_testing
