/*
 * Runs the conformance suite over the in-memory location under three sets of options, with no case
 * excused and no hostile name refused.
 */
#include "vfs/conformance_suite.h"
#include "vfs_testing/mem_fs.h"

namespace vfs_testing {
namespace {

ConformanceTarget mem_fs_target(std::string name, MemFsOptions options) {
  // The lambda holds its own copy of the options, because it is called after this function has
  // returned.
  return ConformanceTarget{std::move(name), [options] { return ConformanceSetup{std::make_shared<MemFs>(options), "/", nullptr}; },
                           {}, {}};
}

INSTANTIATE_TEST_SUITE_P(MemFs, ConformanceTest,
                         ::testing::Values(mem_fs_target("plain", {}),
                                           mem_fs_target("complete_on_close", {.writes_appear_on_shutdown = true}),
                                           mem_fs_target("case_insensitive_tagged",
                                                         {.version_tags = true, .case_insensitive = true})),
                         conformance_target_name);

}  // namespace
}  // namespace vfs_testing
