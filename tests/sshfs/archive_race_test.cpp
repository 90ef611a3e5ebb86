// Archives made in an SFTP folder that a swapper trades with a link to another folder, over and over, while
// each archive is built: every build is refused or makes the archive whole in one real folder, never a
// second copy, and no hidden item of the archive's scheme is left in either folder.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/build.h"
#include "operations_support/staging.h"
#include "sftp_server_peer.h"
#include "support/command_output.h"
#include "support/swapper.h"
#include "support/temp_dir.h"

namespace sshfs {
namespace {

namespace fs = std::filesystem;

/// The names in `folder` that belong to an archive's staging.
std::vector<std::string> staged_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (operations_support::staging_prefix_of(name) == operations_support::kArchivePrefix) names.push_back(name);
  }
  return names;
}

TEST(ArchiveRaceTest, AFolderTradedForALinkGetsTheWholeArchiveOnceOrNothingAndNoHiddenFile) {
  constexpr int kRuns = 20;
  testing_support::TempDir served;
  sshfs_testing::SftpServerPeer server(served.str());
  ASSERT_TRUE(server.client) << server.start_error;
  runtime::ElasticPool pool;
  std::shared_ptr<vfs::Vfs> host = server.location();
  const fs::path root = fs::canonical(served.path());
  fs::create_directories(root / "src/docs");
  std::ofstream(root / "src/docs/a.txt") << "first file\n";
  std::ofstream(root / "src/docs/b.bin", std::ios::binary) << std::string(400'000, 'b');
  fs::create_directories(root / "out");
  fs::create_directories(root / "outside");
  fs::create_directory_symlink(root / "outside", root / "alias");
  const std::vector<fs::path> folders{root / "out", root / "outside"};

  int exchanges = 0;
  std::map<std::string, int> made_in;
  int refused = 0;
  std::set<std::string> refusals;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto source = host->stat((root / "src/docs").string());
    ASSERT_TRUE(source) << source.error().message;
    auto control = std::make_shared<vfs::OperationControl>();
    const archive::ArchiveRequest request{{*source}, (root / "out/docs.zip").string(), "zip", std::nullopt};
    std::optional<tl::expected<archive::Built, operations_support::StagedFailure>> built;
    {
      testing_support::Swapper swapper((root / "out").string(), (root / "alias").string());
      built = archive::build_archive(host, request, control, pool);
      exchanges += swapper.stop();
    }
    // The swapper left the names as they were: "out" the folder, "alias" the link.
    ASSERT_TRUE(fs::is_symlink(root / "alias"));
    const std::string outcome = built->has_value() ? std::string("made") : built->error().error.message;
    for (const fs::path& folder : folders) {
      const std::vector<std::string> staged = staged_in(folder);
      EXPECT_THAT(staged, testing::IsEmpty()) << "left in " << folder << " by a build that ended: " << outcome;
      // Removed, so that one run's leftover is not counted again in the next.
      for (const std::string& name : staged) fs::remove(folder / name);
    }
    std::vector<fs::path> archives;
    for (const fs::path& folder : folders) {
      if (fs::exists(fs::symlink_status(folder / "docs.zip"))) archives.push_back(folder / "docs.zip");
    }
    if (built->has_value()) {
      EXPECT_FALSE((*built)->left.has_value());
      ASSERT_EQ(archives.size(), 1u) << "the archive was made once";
      int status = 0;
      const std::string tested = testing_support::command_output("unzip -t '" + archives[0].string() + "'", &status);
      EXPECT_EQ(status, 0) << tested;
      ++made_in[archives[0].parent_path().filename().string()];
    } else {
      ++refused;
      refusals.insert(built->error().error.message);
      EXPECT_FALSE(built->error().left.has_value()) << built->error().error.message;
      // sftp-server renames by a link and an unlink of the old name: a name traded between the two leaves
      // the whole archive at its target and answers that the old name was not found. A refused build
      // therefore leaves no archive, or that whole one in the real folder; never one where the link leads.
      for (const fs::path& archive : archives) {
        EXPECT_EQ(archive, root / "out/docs.zip") << built->error().error.message;
        int status = 0;
        const std::string tested = testing_support::command_output("unzip -t '" + archive.string() + "'", &status);
        EXPECT_EQ(status, 0) << tested;
      }
    }
    for (const fs::path& archive : archives) fs::remove(archive);
  }
  std::cout << "[race] archive made in an SFTP folder traded with a link: " << kRuns << " runs, " << exchanges
            << " exchanges, " << refused << " refused";
  for (const auto& [folder, count] : made_in) std::cout << ", " << count << " made in " << folder;
  std::cout << "\n";
  for (const std::string& text : refusals) std::cout << "[race]   refused: " << text << "\n";
  EXPECT_GT(exchanges, 0) << "the swapper never traded the folder while an archive was built";
}

}  // namespace
}  // namespace sshfs
