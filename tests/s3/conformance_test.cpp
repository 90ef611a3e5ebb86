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

// Documented exceptions, all from what a bucket is: folders are key prefixes, so a folder needs no parent,
// a folder path ends in "/" (the suite compares it with the path it typed without one), a folder under
// which no key exists lists as empty instead of missing, and the object a and the folder a/ may stand side
// by side (a write to "a" beside the folder "a/" is a new object). Keys may be up to 1,024 bytes, so a
// 256-byte name is kept, and the clean-up refuses output this location did not write with its own message.
INSTANTIATE_TEST_SUITE_P(S3Fs, ConformanceTest,
                         ::testing::Values(ConformanceTarget{"s3",
                                                             open_s3,
                                                             {"FoldersAreCreatedOnceAndListed",
                                                              "AMissingSourceFailsAlike", "AMissingSourceIsNotFound",
                                                              "AnExistingTargetStaysByteIdentical",
                                                              "CleanupRemovesAFolderOfOutput",
                                                              "EveryListingShowsTheSameEntries",
                                                              "HostileNamesRoundTripOrAreRefusedClearly"},
                                                             {}}),
                         conformance_target_name);

}  // namespace
}  // namespace vfs_testing
