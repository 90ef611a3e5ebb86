// A local folder uploaded to the suite's sshd while a swapper trades a folder inside it for a link to an
// outside folder holding the same names: the upload reads only the items it recorded, so the outside
// folder never reaches the server, and a refused upload leaves nothing there. And a folder downloaded from
// the sshd to this computer while a swapper trades a folder of the copy being written for a link to an
// outside folder: nothing is ever written through the link, and a refused download says what it refused
// and leaves nothing. And a copy from the SFTP peer on pipes into a folder of this computer that is itself
// traded for a link to an outside folder: it writes into that folder or refuses, never into the outside one.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "failure/failure.h"
#include "localfs/local_fs.h"
#include "sftp_server_peer.h"
#include "sshd_peer.h"
#include "sshfs/sftp_fs.h"
#include "support/across_race.h"
#include "support/destination_race.h"
#include "support/swapper.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "transfer/across.h"
#include "transfer/copy_file.h"

namespace sshfs {
namespace {

namespace fs = std::filesystem;

class SwappedUploadTest : public sshfs_testing::SshdSuite {};

TEST_F(SwappedUploadTest, AnUploadWhoseFolderIsSwappedForALinkNeverSendsTheOutsideFolder) {
  constexpr int kRuns = 20;
  sshfs_testing::ScopedPath path(peer->wrapper_path());
  testing_support::TempDir work;
  for (int i = 0; i < 100; ++i) work.write("outside/f" + std::to_string(i), "OUTSIDE " + std::to_string(i));
  fs::create_directory_symlink(work.path() / "outside", work.path() / "link");
  const fs::path uploaded = fs::path(peer->served_folder()) / "uploaded";

  runtime::ElasticPool pool;
  auto server = connect(ssh_config::SshConfigHost{"testhost", "127.0.0.1", "root",
                                                  static_cast<std::uint16_t>(peer->port()), std::nullopt});
  ASSERT_TRUE(server) << server.error().message;
  auto local = std::make_shared<localfs::LocalFs>(pool);
  vfs::OperationControl control;

  testing_support::AcrossRace race;
  race.source = work.str() + "/source";
  race.link = work.path() / "link";
  race.outside = work.path() / "outside";
  race.run = [&] {
    return transfer::copy_across(pool, vfs::TransferEnd{local, "local://", race.source},
                                 vfs::TransferEnd{*server, "ssh://testhost", uploaded.string()}, control);
  };
  race.arrived = [&](const std::string& name) -> std::optional<std::string> {
    // Read on the server's disk, never through a link that arrived as a link.
    const fs::path file = uploaded / "sub" / name;
    if (fs::is_symlink(uploaded / "sub") || !fs::is_regular_file(fs::symlink_status(file))) return std::nullopt;
    return testing_support::read_file(file);
  };
  race.destination_exists = [&] { return fs::exists(fs::symlink_status(uploaded)); };
  race.arrived_as_link = [&] { return fs::is_symlink(uploaded / "sub"); };
  race.clear = [&] { fs::remove_all(uploaded); };
  const testing_support::RaceTally tally = testing_support::run_across_race(race, kRuns);
  tally.print("copy from the disk to an SFTP server");
  EXPECT_EQ(tally.outside_reads, 0);
  EXPECT_EQ(tally.lost, 0);
  for (const std::string& refusal : tally.refusals) {
    EXPECT_THAT(refusal, testing::AnyOf(testing::HasSubstr("replaced by another item"),
                                        testing::HasSubstr("changed since its metadata"),
                                        testing::HasSubstr("changed while copying")));
  }
  close_session(**server);
}

/// The hidden folder a copy builds its tree under in `folder`, once there.
std::optional<fs::path> hidden_tree(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->path().filename().string().starts_with(transfer::kTemporaryPrefix)) return entry->path();
  }
  return std::nullopt;
}

TEST_F(SwappedUploadTest, ADownloadWhoseFolderIsSwappedForALinkNeverWritesOutside) {
  constexpr int kRuns = 12;
  constexpr int kFiles = 60;
  sshfs_testing::ScopedPath path(peer->wrapper_path());
  testing_support::TempDir work;
  for (int i = 0; i < kFiles; ++i) work.write("outside/f" + std::to_string(i), "OUTSIDE " + std::to_string(i));
  const fs::path link = work.path() / "link";
  fs::create_directory_symlink(work.path() / "outside", link);
  const auto outside_before = testing_support::outside_state(work.path() / "outside");
  const fs::path served = fs::path(peer->served_folder()) / "download";
  for (int i = 0; i < kFiles; ++i) {
    fs::create_directories(served / "sub");
    std::ofstream(served / "sub" / ("f" + std::to_string(i))) << "inside " << i;
  }
  const fs::path into = work.path() / "into";
  fs::create_directories(into);

  runtime::ElasticPool pool;
  auto server = connect(ssh_config::SshConfigHost{"testhost", "127.0.0.1", "root",
                                                  static_cast<std::uint16_t>(peer->port()), std::nullopt});
  ASSERT_TRUE(server) << server.error().message;
  auto local = std::make_shared<localfs::LocalFs>(pool);
  int exchanges = 0;
  int refused = 0;
  std::set<std::string> refusals;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    vfs::OperationControl control;
    std::optional<base::Status> done;
    std::atomic<bool> ended{false};
    std::thread copying([&] {
      done = transfer::copy_across(pool, vfs::TransferEnd{*server, "ssh://testhost", served.string()},
                                   vfs::TransferEnd{local, "local://", (into / "copy").string()}, control);
      ended = true;
    });
    // The swapper trades the copy's own folder "sub" once the hidden tree it is built in is there.
    std::optional<fs::path> tree;
    ASSERT_TRUE(testing_support::eventually([&] { return ended || (tree = hidden_tree(into)).has_value(); }));
    std::optional<testing_support::Swapper> swapper;
    if (tree) swapper.emplace((*tree / "sub").string(), link.string());
    copying.join();
    if (swapper) exchanges += swapper->stop();
    ASSERT_TRUE(done.has_value());

    EXPECT_EQ(testing_support::outside_state(work.path() / "outside"), outside_before) << "the outside folder changed";
    // The folder the swapper held when the copy ended is the copy's own: it goes, and the link comes back.
    (void)testing_support::take_traded_folder(link, work.path() / "outside");
    if (*done) {
      EXPECT_FALSE(hidden_tree(into)) << "a hidden tree is left";
      if (fs::is_directory(fs::symlink_status(into / "copy" / "sub"))) {
        for (int i = 0; i < kFiles; ++i) {
          EXPECT_EQ(testing_support::read_file(into / "copy" / "sub" / ("f" + std::to_string(i))),
                    "inside " + std::to_string(i));
        }
      }
    } else {
      ++refused;
      const std::string& message = done->error().message;
      EXPECT_THAT(message, testing::StartsWith("cannot write local://" + (into / "copy").string()));
      const std::size_t reason = message.find(": ") + 2;
      refusals.insert(message.substr(reason, message.find(';', reason) - reason));
      EXPECT_FALSE(fs::exists(fs::symlink_status(into / "copy"))) << "output left: " << message;
      // The swapper may trade the folder back while the refused copy removes its tree: the answer then
      // names where its output remains.
      if (message.find("partial output may remain at") == std::string::npos) {
        EXPECT_FALSE(hidden_tree(into)) << "a hidden tree is left: " << message;
      }
    }
    for (const auto& entry : fs::directory_iterator(into)) fs::remove_all(entry.path());
  }
  std::cout << "[race] copy from an SFTP server to the disk: " << kRuns << " runs, " << exchanges << " exchanges, "
            << refused << " refused\n";
  for (const std::string& text : refusals) std::cout << "[race]   refused: " << text << "\n";
  EXPECT_GT(exchanges, 0) << "the swapper never traded the folder while a copy ran";
  for (const std::string& refusal : refusals) {
    EXPECT_EQ(refusal, "it was replaced by another item since it was listed");
  }
  close_session(**server);
}

TEST(SwappedDestination, ACopyFromAnSftpPeerIntoATradedFolderIsWrittenOrRefused) {
  constexpr int kRuns = 20;
  testing_support::TempDir remote;
  for (int i = 0; i < 10; ++i) remote.write("tree/f" + std::to_string(i), "inside " + std::to_string(i));
  testing_support::TempDir work;
  fs::create_directories(work.path() / "dest");
  work.write("outside/keep.txt", "OUTSIDE");
  // The name the copy writes stands in the outside folder: the copy's look for a taken name must never
  // find it there ("… already exists").
  work.write("outside/tree/f0", "OUTSIDE");
  fs::create_directory_symlink(work.path() / "outside", work.path() / "link");
  sshfs_testing::SftpServerPeer server(remote.str());
  ASSERT_TRUE(server.client) << server.start_error;

  runtime::ElasticPool pool;
  std::shared_ptr<vfs::Vfs> host = server.location();
  auto local = std::make_shared<localfs::LocalFs>(pool);
  const std::string tree = (fs::canonical(remote.path()) / "tree").string();
  testing_support::DestinationRace race{
      "copy from an SFTP peer into a traded folder", work.path() / "dest", work.path() / "link",
      work.path() / "outside", [] {},
      [&]() -> std::optional<testing_support::RaceRefusal> {
        vfs::OperationControl control;
        const base::Status copied =
            transfer::copy_across(pool, vfs::TransferEnd{host, "ssh://testhost", tree},
                                  vfs::TransferEnd{local, "local://", (work.path() / "dest" / "tree").string()}, control);
        if (copied) return std::nullopt;
        return testing_support::RaceRefusal{std::string(failure::error_kind_name(copied.error().kind)),
                                            copied.error().message};
      },
      [&] { return testing_support::files_below(work.path() / "dest") == testing_support::files_below(remote.path()); },
      [&] {
        for (const auto& entry : fs::directory_iterator(work.path() / "dest")) fs::remove_all(entry.path());
      }};
  const testing_support::RaceTally tally = testing_support::run_destination_race(race, kRuns);
  tally.print(race.name + (::getuid() == 0 ? " (root)" : " (a normal user)"));
  for (const std::string& refusal : tally.refusals) {
    EXPECT_THAT(refusal, testing::AnyOf(testing::HasSubstr(" was replaced by a link since it was shown"),
                                        testing::HasSubstr("replaced by another item since it was listed")));
  }
}

TEST(SwappedDestinationAsAnotherUser, TheCopyFromAnSftpPeerHolds) {
  if (::getuid() != 0) {
    // Not root: the race above already ran as a normal user.
    SUCCEED();
    return;
  }
  std::string output;
  EXPECT_EQ(testing_support::run_as_another_user("SwappedDestination.*", output), 0) << output;
  EXPECT_THAT(output, testing::HasSubstr("(a normal user)"));
}

}  // namespace
}  // namespace sshfs
