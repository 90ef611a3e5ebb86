// The local location under the shared conformance suite, every case on `LocalFs` itself.

#include "localfs/local_fs.h"
#include "support/temp_dir.h"
#include "vfs/conformance_suite.h"

namespace localfs {
namespace {

vfs_testing::ConformanceSetup open_local() {
  auto folder = std::make_shared<testing_support::TempDir>();
  return {std::make_shared<LocalFs>(runtime::blocking_pool()), folder->str(), folder};
}

}  // namespace
}  // namespace localfs

namespace vfs_testing {

INSTANTIATE_TEST_SUITE_P(LocalFs, ConformanceTest,
                         ::testing::Values(ConformanceTarget{"local", localfs::open_local, {}, {}}),
                         conformance_target_name);

}  // namespace vfs_testing
