#include "vfs/conformance_suite.h"

#include <memory>

#include "gdrive/api.h"
#include "gdrive/drive_fs.h"
#include "runtime/pool.h"
#include "support/drive_peer.h"

namespace vfs_testing {
namespace {

// One peer serves every case: each case works in a fresh folder of its own in My Drive.
ConformanceSetup open_drive() {
  static testing_support::DrivePeer peer(PLOVIK_PEERS_DIR);
  static const nlohmann::json grant = peer.grant();
  gdrive::DriveClient::Parts parts;
  parts.oauth = {testing_support::DrivePeer::kClientId, std::string(testing_support::DrivePeer::kClientSecret)};
  parts.refresh_token = grant["refresh_token"];
  parts.endpoints.token = peer.url("/token");
  parts.endpoints.api = peer.url("/drive/v3");
  parts.endpoints.upload = peer.url("/upload/drive/v3/files");
  parts.web_client = gdrive::api::build_client(runtime::task_pool()).value();
  return ConformanceSetup{std::make_shared<gdrive::DriveFs>(std::make_shared<gdrive::DriveClient>(std::move(parts))),
                          "/My Drive",
                          {}};
}

// Documented exceptions: deleting puts an item into the Drive trash, folder and contents alike, where the
// user can restore it, so a folder is never refused as not empty.
INSTANTIATE_TEST_SUITE_P(DriveFs, ConformanceTest,
                         ::testing::Values(ConformanceTarget{"gdrive",
                                                             open_drive,
                                                             {"ANonEmptyFolderIsDeletedOnlyRecursively",
                                                              "MoveSourcesAreRemovedOnlyAsAsked"},
                                                             {}}),
                         conformance_target_name);

}  // namespace
}  // namespace vfs_testing
