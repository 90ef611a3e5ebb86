// The router built as the program builds it, over the local disk's parts: the Recycle Bin location lists
// and restores what the local location trashed, and names the folder each item was deleted from.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/local_parts.h"
#include "router/router.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FailsWith;
using testing_support::IsOk;

TEST(ProgramRouter, TheRecycleBinListsAndRestoresWhatWasTrashed) {
  testing_support::TempDir home;
  // The parts read the user's trash at construction: a private home and data folder.
  ::setenv("HOME", home.str().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.str() + "/data").c_str(), 1);
  home.write("docs/report.txt", "report");
  const std::string item = "local://" + home.str() + "/docs/report.txt";

  localfs::LocalParts local = localfs::make_local_parts(
      {.listing_pool = runtime::task_pool(), .probe_pool = runtime::task_pool(), .changes = {}, .watcher = {}});
  router::RouterParts without;
  without.local = local.local;
  router::Router before(std::move(without));
  EXPECT_THAT(before.list_dir("recycle-bin:///"),
              FailsWith(base::ErrorKind::unsupported, "This location does not support this operation"));

  router::RouterParts parts;
  parts.local = std::move(local.local);
  parts.recycle_bin = std::move(local.recycle_bin);
  parts.volume_names = std::move(local.volume_names);
  router::Router router(std::move(parts));
  ASSERT_THAT(router.trash({item}), IsOk());
  EXPECT_TRUE(fs::exists(home.str() + "/data/Trash/files/report.txt"));

  auto listed = router.list_dir("recycle-bin:///");
  ASSERT_THAT(listed, IsOk());
  std::string trashed;
  for (const vfs::FileMeta& entry : *listed) {
    if (entry.name == "report.txt") trashed = entry.path;
  }
  ASSERT_THAT(trashed, ::testing::StartsWith("recycle-bin:///%2F")) << ::testing::PrintToString(*listed);
  EXPECT_EQ(router.display_name(trashed), "report.txt");
  EXPECT_EQ(router.trash_origin(trashed), "local://" + home.str() + "/docs");
  EXPECT_EQ(router.trash_origin("recycle-bin:///"), std::nullopt);
  EXPECT_EQ(router.trash_origin(item), std::nullopt);
  ASSERT_THAT(router.restore_from_trash({trashed}), IsOk());
  EXPECT_EQ(testing_support::read_file(home.str() + "/docs/report.txt"), "report");
  EXPECT_THAT(router.stat(trashed), FailsWith(base::ErrorKind::not_found, "No longer in the Recycle Bin"));
  EXPECT_EQ(router.trash_origin(trashed), std::nullopt);
}

}  // namespace
