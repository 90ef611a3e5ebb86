#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "router/connect.h"
#include "router/router.h"
#include "sshd_peer.h"
#include "sshfs/ssh_connector.h"
#include "support/matchers.h"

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

  const std::string folder = "ssh://testhost" + std::filesystem::canonical(peer.served_folder()).string();
  auto parsed = router::parse_location(folder);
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
  reader->reset();
  EXPECT_THAT(router.resolve("ssh://testhost/~"), testing_support::HasValue(folder));
}

}  // namespace
}  // namespace sshfs
