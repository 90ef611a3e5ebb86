#include "vfs/conformance_suite.h"

#include "sftp_server_peer.h"
#include "support/temp_dir.h"

namespace vfs_testing {
namespace {

struct SftpPeer {
  testing_support::TempDir dir;
  sshfs_testing::SftpServerPeer server{dir.str()};
};

ConformanceSetup open_sftp() {
  auto peer = std::make_shared<SftpPeer>();
  return ConformanceSetup{peer->server.location(), peer->dir.str(), peer};
}

// An SFTP location offers save_replace (the text view saves through it) while it declares no "replace":
// nothing on a host is replaced by a transfer. The case ties the two together, so the location's own tests
// cover its permissions, links and save_replace instead.
INSTANTIATE_TEST_SUITE_P(SftpFs, ConformanceTest,
                         ::testing::Values(ConformanceTarget{"sftp", open_sftp, {"CapabilitiesAreHonest"}, {}}),
                         conformance_target_name);

}  // namespace
}  // namespace vfs_testing
