/*
 * Checks the router operations whose outcome depends on the backends that two locations belong to:
 * capabilities, containment, rename, link, save, trash, copy, move and the target names of a
 * transfer. Work inside one backend must reach that backend's own method, which the fakes count.
 * Copies and moves between backends are handed over instead and show up in the fixture's `across`
 * list. Rename, link, save and trash have no such way out and are refused when their locations are
 * on different computers.
 */
#include <gtest/gtest.h>

#include "router/transfer_targets.h"
#include "router_fixture.h"
#include "support/matchers.h"
#include "vfs/operation_control.h"

namespace router_testing {
namespace {

using namespace testing_support;

using base::ErrorKind;

// Sets only the listed flags and leaves the others at their defaults. `rename` has three states:
// unset unless a row passes true or false.
vfs::Capabilities caps(std::initializer_list<bool vfs::Capabilities::*> yes, std::optional<bool> rename = {}) {
  vfs::Capabilities c;
  for (auto field : yes) c.*field = true;
  c.rename = rename;
  return c;
}

using C = vfs::Capabilities;
const std::string kTop = devicefs::encode_device_name("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\Phone");

TEST_F(RouterTest, CapabilitiesAreFixedPerKind) {
  devices->names.record(kTop, {"Phone", std::nullopt});
  // No server is opened in this test, so the rows for remote kinds follow from the location alone.
  // FTP is the only row that sets rename to false, and a scheme the router does not know gets no
  // capabilities.
  const std::vector<std::pair<std::string, vfs::Capabilities>> rows = {
      {"/home/u", caps({&C::write, &C::trash, &C::restore_trash, &C::replace, &C::open_external, &C::preview,
                        &C::terminal, &C::shell, &C::permissions})},
      {"//server", caps({&C::write, &C::trash, &C::restore_trash, &C::replace, &C::open_external, &C::preview,
                         &C::terminal, &C::shell, &C::permissions})},
      {"device://" + kTop, caps({&C::preview})},
      {"device://" + kTop + "%5CDCIM", caps({&C::preview, &C::write})},
      {"ssh://box/x", caps({&C::write, &C::preview, &C::shell, &C::permissions})},
      {"gdrive://a@b.org/x", caps({&C::write, &C::trash, &C::preview})},
      {"s3://" + kIdA + "/x", caps({&C::write, &C::preview})},
      {"webdav://" + kIdA + "/x", caps({&C::write, &C::preview})},
      {"ftp://" + kIdA + "/x", caps({&C::write, &C::preview}, false)},
      {"zip:///a.zip::/x", caps({&C::preview})},
      {"recycle-bin://", caps({&C::write, &C::trash, &C::restore_trash})},
      {"computer:///", caps({})},
      {"network:///", caps({})},
      {"sftp://host/x", caps({})},
  };
  for (const auto& [location, expected] : rows) EXPECT_EQ(router->capabilities(location), expected) << location;
}

TEST_F(RouterTest, SameOrInsideAcrossKinds) {
  // Matching respects case and stops at folder borders, so "/ab" is not in "/a". A trailing slash
  // on the container makes no difference except for S3, where "/a/" contains "/a/b" but "/a" does
  // not. The computer and trash locations do not even contain themselves.
  const std::vector<std::tuple<std::string, std::string, bool>> rows = {
      {"/a/b", "/a", true},
      {"/a/b", "local:///a/", true},
      {"/a", "/a", true},
      {"/A/b", "/a", false},
      {"/ab", "/a", false},
      {"ssh://box/a/b", "ssh://box/a/", true},
      {"ssh://box/a", "ssh://other/a", false},
      {"/a", "ssh://box/a", false},
      {"computer:///", "computer:///", false},
      {"recycle-bin:///x", "recycle-bin:///", false},
      {"zip:///a.zip::/x/y", "zip:///a.zip::/x", true},
      {"zip:///a.zip::/x/y", "zip:///b.zip::/x", false},
      {"gdrive://a@b.org/x/y", "gdrive://a@b.org/x", true},
      {"s3://" + kIdA + "/a/b", "s3://" + kIdA + "/a/", true},
      {"s3://" + kIdA + "/a/b", "s3://" + kIdA + "/a", false},
      {"s3://" + kIdA + "/a/b", "ftp://" + kIdA + "/a/", false},
      {"webdav://" + kIdA + "/a/b", "webdav://" + kIdA + "/a", true},
      {"webdav://" + kIdA + "/a/b", "webdav://" + kIdB + "/a", false},
      {"nope://x", "nope://x", false},
  };
  for (const auto& [location, container, inside] : rows) {
    EXPECT_EQ(router->is_same_or_inside(location, container), inside) << location << " in " << container;
  }
}

TEST_F(RouterTest, SameOrInsideAcrossTwoS3ConnectionsComparesFullObjectKeys) {
  const std::string a = "s3://" + kIdA, b = "s3://" + kIdB;
  // Connection A starts at the bucket's top, B at "team/": B's "/x/" is A's "/team/x/".
  open_s3(kIdA, "bucket", "");
  open_s3(kIdB, "bucket", "team/");
  EXPECT_TRUE(router->is_same_or_inside(a + "/team/x/y", b + "/x/"));
  // The other direction: B's "/x/y" is the key "team/x/y", which starts with A's "team/".
  EXPECT_TRUE(router->is_same_or_inside(b + "/x/y", a + "/team/"));
  EXPECT_FALSE(router->is_same_or_inside(b + "/x/y", a + "/other/"));
  // The new session takes the place of the one under the same id. The keys still match, but the
  // bucket differs.
  open_s3(kIdB, "another-bucket", "team/");
  EXPECT_FALSE(router->is_same_or_inside(a + "/team/x/y", b + "/x/"));
  // Without a session B's bucket and key prefix are unknown, and the answer is false, not an
  // error.
  router->s3_sessions().remove(kIdB).value();
  EXPECT_FALSE(router->is_same_or_inside(a + "/team/x/y", b + "/x/"));
}

TEST_F(RouterTest, SameOrInsideAcrossTwoFtpConnectionsComparesFullPaths) {
  const std::string a = "ftp://" + kIdA, b = "ftp://" + kIdB;
  // Both fakes report the same host, port and user, so only the base folders separate the two
  // connections.
  open_ftp(kIdA, "/");
  auto second = open_ftp(kIdB, "/srv/files/");
  // B's base "/srv/files/" with "/x/y" gives "/srv/files/x/y", which lies in A's "/srv/files/x".
  // In the next check A's "/srv/x" stays outside that folder.
  EXPECT_TRUE(router->is_same_or_inside(b + "/x/y", a + "/srv/files/x"));
  EXPECT_FALSE(router->is_same_or_inside(a + "/srv/x", b + "/x"));
  // A closed session is treated like a missing one: the comparison that held above is now false.
  second->open = false;
  EXPECT_FALSE(router->is_same_or_inside(b + "/x/y", a + "/srv/files/x"));
}

TEST_F(RouterTest, RenameLinkSaveAndTrashStayOnOneComputer) {
  open_ssh("box");
  open_ssh("other");
  EXPECT_THAT(router->rename("ssh://box/x", "ssh://other/y"),
              FailsWith(ErrorKind::invalid_input, "ssh://box/x and ssh://other/y are on different computers: only "
                                                  "copying and moving work between them"));
  // Here and for save_replace the message names the second argument first; rename names both in
  // call order.
  EXPECT_THAT(router->create_symlink("/target", "ssh://box/link"),
              FailsWith(ErrorKind::invalid_input, "ssh://box/link and /target are on different computers: only "
                                                  "copying and moving work between them"));
  EXPECT_THAT(router->save_replace("ssh://box/new", "/file"),
              FailsWith(ErrorKind::invalid_input, "/file and ssh://box/new are on different computers: only copying "
                                                  "and moving work between them"));
  // A mixed list is refused as a whole: "/a" comes first and is local, yet nothing may reach the
  // trash.
  EXPECT_THAT(router->trash({"/a", "ssh://box/b"}), FailsWith(ErrorKind::invalid_input));
  EXPECT_TRUE(local->trashed().empty());
  EXPECT_THAT(router->trash({}), IsOk());
  // Both spellings belong to the local backend, which receives them as plain paths.
  EXPECT_THAT(router->trash({"/a", "local:///b"}), IsOk());
  EXPECT_EQ(local->trashed(), (std::vector<std::string>{"/a", "/b"}));

  local->memory->put_file("/x", "data");
  EXPECT_THAT(router->rename("local:///x", "/y"), IsOk());
  EXPECT_EQ(local->memory->content("/y"), "data");
}

TEST_F(RouterTest, CopiesAndMovesWithinOneBackendStayThereAndOthersAreHandedOver) {
  open_ssh("box");
  local->memory->put_file("/f", "1");
  vfs::OperationControl control;
  EXPECT_THAT(router->copy_within("/f", "local:///g", control), IsOk());
  EXPECT_EQ(local->calls("copy_entries"), 1);
  EXPECT_THAT(router->move_within("/g", "/h", control), IsOk());
  EXPECT_EQ(local->calls("move_within"), 1);
  EXPECT_THAT(router->copy_within("/f", "ssh://box/f", control), IsOk());
  EXPECT_THAT(router->move_within("ssh://box/f", "/k", control), IsOk());
  // An entry reads as the verb, then backend and path of the source and of the destination, with a
  // bar between backend and path.
  EXPECT_EQ(across, (std::vector<std::string>{"copy local://|/f -> ssh://box|/f", "move ssh://box|/f -> local://|/k"}));
  EXPECT_THAT(router->copy_within("zip:///a.zip::/f", "/dir/f", control), IsOk());
  EXPECT_EQ(across.back(), "copy zip:///a.zip::|/f -> local://|/dir/f");
  // Copying out of an archive was handed over above, but a move would also have to remove the
  // source, which a read-only archive refuses even for a target inside itself.
  EXPECT_THAT(router->move_within("zip:///a.zip::/f", "/dir/f", control),
              FailsWith(ErrorKind::unsupported, "ZipFS is currently read-only"));
  EXPECT_THAT(router->move_within("zip:///a.zip::/f", "zip:///a.zip::/g", control),
              FailsWith(ErrorKind::unsupported, "ZipFS is currently read-only"));
  EXPECT_THAT(router->copy_within("ssh://gone/f", "/f", control),
              FailsWith(ErrorKind::unreachable,
                        "Not connected to gone. Open the location again or press Ctrl+Shift+S to connect."));
}

TEST_F(RouterTest, AnS3PrefixIsNeverCopiedOrMovedIntoItself) {
  const std::string a = "s3://" + kIdA, b = "s3://" + kIdB;
  auto first = open_s3(kIdA, "bucket", "");
  open_s3(kIdB, "bucket", "team/");
  open_s3(std::string(64, 'c'), "elsewhere", "");
  // The folder must exist: the fake's stat then returns its path with a trailing slash, which
  // marks it as a prefix.
  first->memory->put_folder("/team/photos");
  vfs::OperationControl control;
  // Nothing exists at "/photos/" in the fake, so this refusal rests on the two paths alone.
  EXPECT_THAT(router->copy_within(a + "/photos/", a + "/photos/2024/", control),
              FailsWith(ErrorKind::invalid_input, "S3: cannot copy a prefix inside itself"));
  // Moving a prefix onto itself counts as moving it inside itself.
  EXPECT_THAT(router->move_within(a + "/photos/", a + "/photos/", control),
              FailsWith(ErrorKind::invalid_input, "S3: cannot move a prefix inside itself"));
  // The same bucket through a second connection: caught after the source's stat.
  EXPECT_THAT(router->copy_within(a + "/team/photos", b + "/photos/2024", control),
              FailsWith(ErrorKind::invalid_input, "S3: cannot copy a prefix inside itself"));
  // B's "/photos/x" is the key "team/photos/x", which falls under A's "team/photos/".
  EXPECT_THAT(router->move_within(a + "/team/photos", b + "/photos/x", control),
              FailsWith(ErrorKind::invalid_input, "S3: cannot move a prefix inside itself"));
  // The refusals come before any hand-over, so no object has been touched.
  EXPECT_TRUE(across.empty());
  // The third connection uses another bucket, so the matching folder name does no harm and the
  // copy is handed over.
  EXPECT_THAT(router->copy_within(a + "/team/photos", "s3://" + std::string(64, 'c') + "/photos/", control), IsOk());
  EXPECT_EQ(across.size(), 1u);
}

TEST_F(RouterTest, CreateFileFromATemplateCopiesIt) {
  local->memory->put_file("/template.txt", "T");
  EXPECT_THAT(router->create_file("/new.txt", std::string("local:///template.txt")), IsOk());
  EXPECT_EQ(local->memory->content("/new.txt"), "T");
  // With a template the new file comes from a copy, so the backend's create_file is not called;
  // without one it is called once.
  EXPECT_EQ(local->calls("create_file"), 0);
  EXPECT_THAT(router->create_file("/empty.txt", std::nullopt), IsOk());
  EXPECT_EQ(local->calls("create_file"), 1);
}

}  // namespace
}  // namespace router_testing


namespace router_testing {
namespace {

TEST_F(RouterTest, TransferTargetsJoinSourceNamesIntoTheDestination) {
  const std::vector<std::string> sources = {"/src/a.txt", "/", "ssh://box/b"};
  // The list holds the source names joined to the destination, then the extra name "c", then the
  // sources themselves because they are included. "/" has no name to join and adds no target, but
  // it still appears among the sources.
  EXPECT_EQ(router::transfer_sources(*router, /*include_sources=*/true, sources, "/dst", {"c"}),
            (router::TransferTargets{{"local:///dst/a.txt", "local:///dst/b", "local:///dst/c", "/src/a.txt", "/",
                                      "ssh://box/b"},
                                     true}));
  // The flag is false for this SSH destination and true for the local ones, even when there are no
  // sources at all.
  EXPECT_EQ(router::transfer_sources(*router, /*include_sources=*/false, {"/src/a.txt"}, "ssh://box/d", {}),
            (router::TransferTargets{{"ssh://box/d/a.txt"}, false}));
  EXPECT_EQ(router::transfer_sources(*router, /*include_sources=*/false, {}, "/dst", {}),
            (router::TransferTargets{{}, true}));
}

}  // namespace
}  // namespace router_testing
