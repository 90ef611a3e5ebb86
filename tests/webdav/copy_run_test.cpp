// A copy run out of the lighttpd peer, its requests counted in the server's access log.
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/transfers.h"
#include "lighttpd_peer.h"
#include "localfs/local_fs.h"
#include "router/router.h"
#include "state/backend.h"
#include "support/read_gate.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "transfer/across.h"

namespace webdav {
namespace {

namespace fs = std::filesystem;
using operations::ConflictChoice;
using operations::TransferPolicy;

class WebDavCopyRunTest : public ::testing::Test {
 protected:
  WebDavCopyRunTest() {
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(pool);
    parts.copy_across = transfer::copy_across_hook(pool);
    parts.copy_across_recorded = transfer::copy_across_recorded_hook(pool);
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  }

  void SetUp() override {
    ASSERT_TRUE(peer.running()) << peer.failure();
    location = peer.location(pool);
    ASSERT_TRUE(location);
    ASSERT_TRUE(backend->router->webdav_sessions().exchange(id, location));
  }

  failure::Outcome<commands::transfers::TransferResult> copy(const std::string& source, const std::string& op_id) {
    const operations::TransferServices services = commands::transfers::transfer_services(
        backend, &operations, &history, [](std::string_view, std::string) { return true; }, pool);
    return commands::transfers::run_transfer_command(TransferPolicy{ConflictChoice::error}, services, op_id,
                                                     {"webdav://" + id + source}, "local://" + into.str(), false);
  }

  /// Sends a request the server answers "not found", and waits until its line is in the log: every request
  /// sent before it is logged then. Its index in the log.
  std::size_t mark(const std::string& name) {
    EXPECT_FALSE(location->stat("/" + name));
    const std::string line = "PROPFIND /dav/" + name;
    std::size_t at = 0;
    EXPECT_TRUE(testing_support::eventually([&] {
      const std::vector<std::string> lines = peer.requests();
      for (at = 0; at < lines.size(); ++at) {
        if (lines[at] == line) return true;
      }
      return false;
    })) << line;
    return at;
  }

  /// The requests between the marks `from` and `to`, counted by "METHOD /path".
  std::map<std::string, int> asked_between(std::size_t from, std::size_t to) const {
    std::map<std::string, int> asked;
    const std::vector<std::string> lines = peer.requests();
    for (std::size_t index = from + 1; index < to; ++index) ++asked[lines[index]];
    return asked;
  }

  webdav_testing::LighttpdPeer& peer = webdav_testing::LighttpdPeer::shared();
  runtime::ElasticPool pool;
  testing_support::TempDir into;
  std::shared_ptr<state::Backend> backend;
  operations::ActiveOperations operations;
  operations::OperationHistory history;
  std::shared_ptr<WebDavFs> location;
  const std::string id = std::string(64, 'e');
};

// Every operation of the location is a request; the run asks only what it does not know yet: one file is
// its folder listed, the download and the check that the folder did not change, and each folder of a tree
// is listed at most twice (its plan, and its check after a download), its files never asked one by one.
TEST_F(WebDavCopyRunTest, ACopyFromTheServerListsEachFolderAtMostTwice) {
  const std::map<std::string, std::string> tree{
      {"runs/one/f.txt", "file"}, {"runs/t/1", "one"}, {"runs/t/a/2", "two"}, {"runs/t/a/3", "three"},
      {"runs/t/a/b/4", "four"}, {"runs/t/a/b/c/5", "five"}, {"runs/t/d/6", "six"}};
  for (const auto& [path, data] : tree) {
    fs::create_directories(fs::path(peer.root() + "/" + path).parent_path());
    std::ofstream(peer.root() + "/" + path) << data;
  }

  const std::size_t before_file = mark("before-file");
  auto file = copy("/runs/one/f.txt", "file");
  const std::size_t after_file = mark("after-file");
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_TRUE(file->errors.empty()) << file->errors.front();
  EXPECT_EQ(testing_support::read_file(into.path() / "f.txt"), "file");
  EXPECT_EQ(asked_between(before_file, after_file),
            (std::map<std::string, int>{{"PROPFIND /dav/runs/one/", 2}, {"GET /dav/runs/one/f.txt", 1}}))
      << "its folder listed, the download, the check";

  const std::size_t before_tree = mark("before-tree");
  auto tree_copy = copy("/runs/t", "tree");
  const std::size_t after_tree = mark("after-tree");
  ASSERT_TRUE(tree_copy) << tree_copy.error().message;
  EXPECT_TRUE(tree_copy->errors.empty()) << tree_copy->errors.front();
  for (const auto& [path, data] : tree) {
    if (path.starts_with("runs/t/")) {
      EXPECT_EQ(testing_support::read_file(into.path() / path.substr(5)), data) << path;
    }
  }
  std::map<std::string, int> listings;
  for (const auto& [request, count] : asked_between(before_tree, after_tree)) {
    if (request.starts_with("GET ")) {
      EXPECT_EQ(count, 1) << request;
      EXPECT_TRUE(tree.contains(request.substr(9))) << request;
      continue;
    }
    ASSERT_TRUE(request.starts_with("PROPFIND ") && request.ends_with("/")) << request << " asked " << count;
    listings[request.substr(9)] = count;
  }
  for (const std::string folder : {"/dav/runs/", "/dav/runs/t/", "/dav/runs/t/a/", "/dav/runs/t/a/b/",
                                   "/dav/runs/t/a/b/c/", "/dav/runs/t/d/"}) {
    EXPECT_GE(listings[folder], 1) << folder;
    EXPECT_LE(listings[folder], 2) << folder;
  }
  EXPECT_EQ(listings.size(), 6u);
}

// What the run shares is only what it listed before a download: a file that changes while it is read is
// caught by the folder's check after the download, and nothing stays under its name.
TEST_F(WebDavCopyRunTest, AFileChangedDuringItsDownloadIsRefusedAndLeavesNothing) {
  const std::string file = peer.root() + "/changing/f.txt";
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file) << std::string(100'000, 'a');
  // The server's reads of the file wait at a gate; while the first one is held, the file grows.
  testing_support::ReadGate gate(file);
  if (!gate.ok()) GTEST_FAIL() << "holding a read needs root";
  std::future<failure::Outcome<commands::transfers::TransferResult>> copying =
      std::async(std::launch::async, [&] { return copy("/changing/f.txt", "changing"); });
  EXPECT_TRUE(gate.wait_for_read()) << "the server never read the file";
  std::ofstream(file, std::ios::app) << "more";
  gate.open();
  auto copied = copying.get();
  ASSERT_TRUE(copied) << copied.error().message;
  ASSERT_EQ(copied->errors.size(), 1u);
  EXPECT_EQ(copied->errors.front(), "webdav://" + id + "/changing/f.txt changed while copying; original kept");
  EXPECT_EQ(history.find("changing").value().value().status, operations::OperationStatus::failed);
  EXPECT_TRUE(fs::is_empty(into.path())) << "nothing stays under its name";
}

}  // namespace
}  // namespace webdav
