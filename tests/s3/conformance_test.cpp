#include "vfs/conformance_suite.h"

#include "s3/s3_fs.h"
#include "s3_fixture.h"

namespace vfs_testing {
namespace {

// One peer serves every case: each case works in a fresh folder of its own.
ConformanceSetup open_s3() {
  static testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  return ConformanceSetup{std::make_shared<s3::S3Fs>(s3::peer_bucket(peer, "suite/"), runtime::task_pool()), "/", {}};
}

INSTANTIATE_TEST_SUITE_P(S3Fs, ConformanceTest, ::testing::Values(ConformanceTarget{"s3", open_s3, {}, {}}),
                         conformance_target_name);

}  // namespace
}  // namespace vfs_testing
