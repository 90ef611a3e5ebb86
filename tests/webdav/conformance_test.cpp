#include "vfs/conformance_suite.h"

#include "lighttpd_peer.h"

namespace vfs_testing {
namespace {

ConformanceSetup open_lighttpd() {
  webdav_testing::LighttpdPeer& peer = webdav_testing::LighttpdPeer::shared();
  EXPECT_TRUE(peer.running()) << peer.failure();
  return ConformanceSetup{peer.location(runtime::task_pool()), "/", nullptr};
}

// A WebDAV path holds no control character, so the name with a line break is refused.
INSTANTIATE_TEST_SUITE_P(WebDavFs, ConformanceTest,
                         ::testing::Values(ConformanceTarget{"lighttpd", open_lighttpd, {}, {"newline"}}),
                         conformance_target_name);

}  // namespace
}  // namespace vfs_testing
