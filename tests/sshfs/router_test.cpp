#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/local_parts.h"
#include "router/connect.h"
#include "router/router.h"
#include "sshd_peer.h"
#include "sshfs/ssh_connector.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "transfer/across.h"
#include "vfs/operation_control.h"

namespace sshfs {
namespace {

using testing_support::IsOk;

TEST(SshThroughTheRouter, AnSshLocationOpensListsAndCarriesFiles) {
  sshfs_testing::SshdPeer peer;
  ASSERT_TRUE(peer.started()) << peer.failure();
  sshfs_testing::ScopedPath path(peer.wrapper_path());
  std::ofstream(peer.served_folder() + "/hello.txt") << "hello";
  router::RouterParts parts;
  parts.connectors = std::make_shared<SshConnectors>();
  router::Router router(std::move(parts));

  // The canonical path makes the later comparisons hold: the listing gives paths under the same
  // prefix, and `~` has to resolve to this very folder.
  const std::string folder = "ssh://testhost" + std::filesystem::canonical(peer.served_folder()).string();
  auto parsed = location::parse_location(folder);
  ASSERT_THAT(parsed, IsOk());
  ASSERT_THAT(router::backend_for_path(router, *parsed), IsOk());
  auto listed = router.list_dir(folder);
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].path, folder + "/hello.txt");

  auto writer = router.open_write(folder + "/up.txt");
  ASSERT_THAT(writer, IsOk());
  ASSERT_THAT((*writer)->write("uploaded", 8), IsOk());
  ASSERT_THAT((*writer)->shutdown(), IsOk());
  auto reader = router.open_read(folder + "/up.txt");
  ASSERT_THAT(reader, IsOk());
  char buffer[16];
  auto got = (*reader)->read(buffer, sizeof buffer);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(std::string(buffer, *got), "uploaded");
  // This resets the pointer held in the result, not the result itself, so the reader is given up
  // before the next call.
  reader->reset();
  EXPECT_THAT(router.resolve("ssh://testhost/~"), testing_support::HasValue(folder));
}

// The file contents of a local tree by relative path ("name/" for a folder, "name -> target" for a link).
std::map<std::string, std::string> local_tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::end(it); ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    // Links are tested first because is_directory() follows them; a link to a folder would
    // otherwise be recorded as a folder, and one to a file as that file's contents.
    if (it->is_symlink()) {
      tree[relative + " -> " + std::filesystem::read_symlink(it->path()).string()] = "";
    } else if (it->is_directory()) {
      tree[relative + "/"] = "";
    } else {
      tree[relative] = testing_support::read_file(it->path());
    }
  }
  return tree;
}

// Bytes no text transform keeps intact: every byte value, line ends of both kinds, and more than one
// read-ahead window, so chunks arrive out of step with the writes.
std::string binary_content(std::size_t size) {
  std::string bytes(size, '\0');
  // A fixed xorshift start gives the same bytes on every run, so a shorter content is a prefix of
  // a longer one. It must not be 0, since shifts and XOR would then keep every byte 0.
  std::uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

/// The program's router: the local disk, the SSH connectors and the cross-location hooks. Copies and moves
/// in both directions arrive byte for byte, trees with their folders, empty files and links, files and
/// folders with their modification times.
TEST(SshThroughTheRouter, CopiesAndMovesBetweenTheLocalDiskAndTheHostAreByteIdentical) {
  sshfs_testing::SshdPeer peer;
  ASSERT_TRUE(peer.started()) << peer.failure();
  sshfs_testing::ScopedPath path(peer.wrapper_path());
  testing_support::TempDir local_dir;
  // 3,150,049 bytes, an odd number, so the last chunk is a partial one for any even chunk size.
  const std::string big = binary_content(3 * 1024 * 1024 + 4321);
  local_dir.write("out/big.bin", big);
  local_dir.write("out/tree/empty.txt", "");
  local_dir.write("out/tree/sub/deeper/note.txt", "line\r\nline\n");
  local_dir.write("out/tree/sub/part.bin", binary_content(65'537));
  // Nothing lies in this folder, so it reaches the other side only if folders are copied in their
  // own right.
  std::filesystem::create_directory(local_dir.path() / "out/tree/hollow");
  std::filesystem::create_symlink("sub/part.bin", local_dir.path() / "out/tree/link");
  std::filesystem::create_directory(local_dir.path() / "back");
  // Whole seconds, the unit the protocol keeps; folders after their children.
  const std::pair<const char*, const char*> times[] = {
      {"big.bin", "@1600000000"}, {"tree/sub/part.bin", "@1500000001"}, {"tree/sub", "@1400000002"}, {"tree", "@1300000003"}};
  for (const auto& [item, time] : times) {
    ASSERT_EQ(sshfs_testing::run_program({"touch", "-h", "-d", time, local_dir.str() + "/out/" + item}), 0);
  }
  // Each copy keeps the times of the items above.
  const auto expect_times = [&](const std::filesystem::path& root) {
    // The originals under out/ serve as the reference, so they are only copied; the moves below
    // use the tree in back/.
    for (const auto& [item, time] : times) {
      EXPECT_EQ(std::filesystem::last_write_time(root / item),
                std::filesystem::last_write_time(local_dir.path() / "out" / item))
          << (root / item);
    }
  };

  // Declared before the local parts and the router, which are built with it, so that it is
  // destroyed after them.
  runtime::ElasticPool pool;
  localfs::LocalParts local = localfs::make_local_parts(
      {.listing_pool = pool, .probe_pool = pool, .changes = {}, .watcher = {}});
  router::RouterParts parts;
  parts.local = std::move(local.local);
  parts.connectors = std::make_shared<SshConnectors>();
  parts.copy_across = transfer::copy_across_hook(pool);
  parts.move_across = transfer::move_across_hook(pool);
  router::Router router(std::move(parts));

  const std::string remote = std::filesystem::canonical(peer.served_folder()).string();
  const std::string host = "ssh://testhost" + remote;
  const std::string out = "local://" + local_dir.str() + "/out";
  const std::string back = "local://" + local_dir.str() + "/back";
  // Opening the location connects it, as navigating to it does in the program.
  auto parsed_host = location::parse_location(host);
  ASSERT_THAT(parsed_host, IsOk());
  ASSERT_THAT(router::backend_for_path(router, *parsed_host), IsOk());
  vfs::OperationControl control;
  const auto copy = [&](const std::string& from, const std::string& to) {
    return router.copy_entries(from, to, control, vfs::LossPolicy::refuse);
  };

  ASSERT_THAT(copy(out + "/big.bin", host + "/big.bin"), IsOk());
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both strings of 3 MB on a difference.
  EXPECT_TRUE(testing_support::read_file(remote + "/big.bin") == big) << "the upload differs";
  ASSERT_THAT(copy(host + "/big.bin", back + "/big.bin"), IsOk());
  EXPECT_TRUE(testing_support::read_file(local_dir.path() / "back/big.bin") == big) << "the download differs";

  // Taken once from the source and compared with all four later trees, so a loss in either
  // direction shows up even after several transfers.
  const auto tree = local_tree(local_dir.path() / "out/tree");
  ASSERT_THAT(copy(out + "/tree", host + "/tree"), IsOk());
  EXPECT_EQ(local_tree(remote + "/tree"), tree);
  ASSERT_THAT(copy(host + "/tree", back + "/tree"), IsOk());
  EXPECT_EQ(local_tree(local_dir.path() / "back/tree"), tree);
  // Has to come before the moves, which take back/tree away. The files in back/ came through the
  // host, so their times match only if both directions keep them.
  expect_times(remote);
  expect_times(local_dir.path() / "back");

  // Nothing on either side is overwritten.
  EXPECT_THAT(copy(out + "/big.bin", host + "/tree/empty.txt"),
              testing_support::FailsWith(base::ErrorKind::already_exists));
  EXPECT_EQ(testing_support::read_file(remote + "/tree/empty.txt"), "");

  // Beyond a matching tree at the target, a move must leave nothing at its source. The tree goes
  // up as "moved" and comes back as "returned", so neither target exists beforehand.
  ASSERT_THAT(router.move_within(back + "/tree", host + "/moved", control), IsOk());
  EXPECT_EQ(local_tree(remote + "/moved"), tree);
  EXPECT_FALSE(std::filesystem::exists(local_dir.path() / "back/tree"));
  ASSERT_THAT(router.move_within(host + "/moved", back + "/returned", control), IsOk());
  EXPECT_EQ(local_tree(local_dir.path() / "back/returned"), tree);
  EXPECT_FALSE(std::filesystem::exists(remote + "/moved"));
}

}  // namespace
}  // namespace sshfs
