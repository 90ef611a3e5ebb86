// The archive location under the shared conformance suite. An archive cannot be written through the
// location, so the cases' fixtures are put into a folder that is zipped anew after every change; the
// location then sees a changed archive and builds a new member table.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "archivefs/zip_fs.h"
#include "fixtures.h"
#include "support/temp_dir.h"
#include "vfs/conformance_suite.h"

namespace archivefs {
namespace {

vfs_testing::ConformanceSetup open_archive() {
  auto dir = std::make_shared<testing_support::TempDir>();
  std::filesystem::create_directories(dir->path() / "tree");
  const std::string archive = dir->str() + "/fixture.zip";
  vfs_testing::ConformanceSetup setup{std::make_shared<ZipFS>(archive, archive_formats::testing::reader_pool()), "/", dir, {}};
  setup.seed = [dir, archive](const std::string& path, const std::optional<std::string>& content) {
    const std::string tree = dir->str() + "/tree";
    if (content) {
      dir->write("tree" + path, *content);
    } else {
      std::filesystem::create_directories(tree + path);
    }
    const std::string next = dir->str() + "/next.zip";
    archive_formats::testing::run("cd " + archive_formats::testing::shell_quote(tree) + " && zip -q -r " + archive_formats::testing::shell_quote(next) + " . && mv " +
                 archive_formats::testing::shell_quote(next) + " " + archive_formats::testing::shell_quote(archive));
  };
  return setup;
}

}  // namespace
}  // namespace archivefs

namespace vfs_testing {

// Every case that changes something through the location: the archive location refuses all changes with
// "ZipFS is currently read-only" (kind unsupported), also for missing sources and existing targets.
INSTANTIATE_TEST_SUITE_P(ZipFS, ConformanceTest,
                         ::testing::Values(ConformanceTarget{"archive",
                                                             archivefs::open_archive,
                                                             {"FoldersAreCreatedOnceAndListed",
                                                              "NothingIsEverOverwritten",
                                                              "AFailedWriteLeavesNothing",
                                                              "AMissingSourceFailsAlike",
                                                              "ANonEmptyFolderIsDeletedOnlyRecursively",
                                                              "RenameCopyAndMoveCarryTheWholeTree",
                                                              "CleanupRemovesAFolderOfOutput",
                                                              "HostileNamesRoundTripOrAreRefusedClearly",
                                                              "LookAlikeNamesNeverReachAnotherItem",
                                                              "AnExistingTargetStaysByteIdentical",
                                                              "AFailedTransferWriteLeavesNothing",
                                                              "TransferStreamsCarryTheBytes",
                                                              "AMissingSourceCreatesNothing",
                                                              "MoveSourcesAreRemovedOnlyAsAsked"},
                                                             {}}),
                         conformance_target_name);

}  // namespace vfs_testing
