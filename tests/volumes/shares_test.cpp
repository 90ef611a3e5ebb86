#include "volumes/shares.h"

#include <gtest/gtest.h>

#include "support/matchers.h"

namespace volumes {
namespace {

using os::SmbShare;
using os::SmbShareKind;

std::vector<std::string> names(const std::vector<vfs::FileMeta>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.name);
  return out;
}

TEST(ShareEntries, DiskSharesOnlyWithoutTheAdministrativeOnesSorted) {
  std::vector<SmbShare> shares = {
      {"zeta", SmbShareKind::disk},    {"IPC$", SmbShareKind::ipc},     {"ADMIN$", SmbShareKind::disk},
      {"C$", SmbShareKind::disk},      {"d$", SmbShareKind::disk},      {"data$", SmbShareKind::disk},
      {"Laser", SmbShareKind::printer}, {"Alpha", SmbShareKind::disk},  {"alpha", SmbShareKind::disk},
      {"bad/name", SmbShareKind::disk}, {"\xff", SmbShareKind::disk},   {"dev", SmbShareKind::other},
  };
  std::vector<vfs::FileMeta> entries = share_entries("nas", shares);
  EXPECT_EQ(names(entries), (std::vector<std::string>{"Alpha", "alpha", "data$", "zeta"}));
  vfs::FileMeta expected;
  expected.name = "data$";
  expected.path = "smb://nas/data$";
  expected.is_dir = true;
  EXPECT_EQ(entries[2], expected);
}

TEST(ShareEntries, OnlyAdministrativeSharesListAsEmpty) {
  EXPECT_TRUE(share_entries("srv", {{"ADMIN$", SmbShareKind::disk}, {"IPC$", SmbShareKind::ipc}}).empty());
}

class ServerShares : public ::testing::Test {
 protected:
  void TearDown() override { pool_.shutdown(); }
  runtime::ElasticPool pool_;
};

TEST_F(ServerShares, AServerThatRefusesTheConnectionIsRefusedWithTheSystemsReason) {
  // Nothing listens on the SMB port of this machine's loopback.
  EXPECT_THAT(list_server_shares(pool_, "127.0.0.1"),
              testing_support::FailsWith(base::ErrorKind::unreachable,
                              "cannot list the shared folders of 127.0.0.1: Connection refused (os error 111)"));
}

TEST_F(ServerShares, AServerNameThatDoesNotResolveIsRefused) {
  base::Result<std::vector<vfs::FileMeta>> shares = list_server_shares(pool_, "no-such-server.invalid");
  ASSERT_FALSE(shares);
  EXPECT_EQ(shares.error().kind, base::ErrorKind::unreachable);
  EXPECT_TRUE(shares.error().message.starts_with("cannot list the shared folders of no-such-server.invalid: "))
      << shares.error().message;
}

TEST_F(ServerShares, ATextThatIsNoServerNameNeverReachesTheNetwork) {
  for (const char* server : {"", "user@host", "host:139", "host/share", "host%2F", "-option", "[::1"}) {
    EXPECT_THAT(list_server_shares(pool_, server),
                testing_support::FailsWith(base::ErrorKind::invalid_input,
                                std::string("cannot list the shared folders of ") + server +
                                    ": invalid server name: " + server))
        << server;
  }
}

TEST_F(ServerShares, TheEnumerationsAnswerIsFilteredAndItsFailureNamed) {
  ShareEnumeration offered = [](const std::string&) -> base::Result<std::vector<SmbShare>> {
    return std::vector<SmbShare>{{"b", SmbShareKind::disk}, {"A", SmbShareKind::disk}, {"IPC$", SmbShareKind::ipc}};
  };
  base::Result<std::vector<vfs::FileMeta>> shares = list_server_shares(pool_, "srv", offered);
  ASSERT_THAT(shares, testing_support::IsOk());
  EXPECT_EQ(names(*shares), (std::vector<std::string>{"A", "b"}));

  ShareEnumeration refused = [](const std::string&) -> base::Result<std::vector<SmbShare>> {
    return base::fail(base::ErrorKind::permission, "Permission denied (os error 13)");
  };
  EXPECT_THAT(list_server_shares(pool_, "srv", refused),
              testing_support::FailsWith(base::ErrorKind::permission,
                              "cannot list the shared folders of srv: Permission denied (os error 13)"));
}

}  // namespace
}  // namespace volumes
