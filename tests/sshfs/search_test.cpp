// Content search on an SSH host through the program's router: with the host's own tools the host's grep
// decides the hits; without them every file is read here, within the limits of a location that is not
// this computer (16 MiB of one file, 256 MiB in all).

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "router/connect.h"
#include "router/router.h"
#include "search/stream.h"
#include "sshd_peer.h"
#include "sshfs/ssh_connector.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "vfs/operation_control.h"

namespace sshfs {
namespace {

using sshfs_testing::SshdPeer;
using testing_support::IsOk;

constexpr std::size_t kMebibyte = 1024 * 1024;

/// A text file of `size` bytes whose first line holds `first_line` and whose other lines never match.
void write_text_file(const std::filesystem::path& path, const std::string& first_line, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out << first_line << "\n";
  std::size_t left = size - first_line.size() - 1;
  const std::string filler = "plain filler text without the word\n";
  std::string block;
  while (block.size() < kMebibyte) block += filler;
  while (left > 0) {
    const std::size_t part = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(part));
    left -= part;
  }
}

/// The hits and the final progress of one search.
struct Found {
  std::set<std::string> names;
  search::SearchProgress last;
};

/// One host for the suite whose grep, in the sessions of the client key, never reports a file named
/// "*.skip": a match there is one only our own reading can see.
class SshSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tools = new testing_support::TempDir();
    tools->write("grep", "#!/bin/sh\nexec /bin/grep --exclude='*.skip' \"$@\"\n");
    std::filesystem::permissions(tools->path() / "grep", std::filesystem::perms(0755));
    SshdPeer::Options options;
    options.user_path = tools->str() + ":/usr/bin:/bin";
    peer = new SshdPeer(options);
  }
  static void TearDownTestSuite() {
    delete peer;
    delete tools;
  }

  void SetUp() override {
    ASSERT_TRUE(peer->started()) << peer->failure();
    folder = std::filesystem::canonical(peer->served_folder()).string() + "/" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(folder);
    // Opening the location connects it, as navigating to it does in the program.
    const std::string location = root();
    auto parsed = location::parse_location(location);
    ASSERT_THAT(parsed, IsOk());
    ASSERT_THAT(router::backend_for_path(*router, *parsed), IsOk());
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string root() const { return "ssh://testhost" + folder; }

  Found search_contents(const std::string& text, bool host_tools, const std::string& tab) {
    search::SearchRequest request;
    request.op_id = "search-" + tab;
    request.tab_id = tab;
    request.root = root();
    request.query.content = text;
    request.query.host_tools = host_tools;
    request.location = router;
    request.control = std::make_shared<vfs::OperationControl>();
    Found found;
    std::mutex mutex;
    auto answer = search::run_search(searches, std::move(request), pool, [&](const search::SearchProgress& progress) {
      std::lock_guard lock(mutex);
      for (const search::SearchHit& hit : progress.hits) found.names.insert(hit.file.name);
    });
    EXPECT_THAT(answer, IsOk());
    if (answer) found.last = *answer;
    return found;
  }

  static inline SshdPeer* peer = nullptr;
  static inline testing_support::TempDir* tools = nullptr;
  sshfs_testing::ScopedPath path{peer->wrapper_path()};
  std::shared_ptr<router::Router> router = [] {
    router::RouterParts parts;
    parts.connectors = std::make_shared<SshConnectors>();
    return std::make_shared<router::Router>(std::move(parts));
  }();
  search::Searches searches;
  runtime::ElasticPool pool;
  std::string folder;
};

TEST_F(SshSearchTest, TheHostsGrepDecidesTheHitsAndOwnReadingStopsAtSixteenMebibytesAFile) {
  write_text_file(folder + "/small.txt", "a needle here", 64);
  write_text_file(folder + "/big.txt", "needle first", 20 * kMebibyte);
  write_text_file(folder + "/seen-here-only.skip", "needle", 64);
  write_text_file(folder + "/none.txt", "nothing", 64);

  const Found on_host = search_contents("needle", true, "tab-host");
  EXPECT_TRUE(on_host.last.on_host);
  EXPECT_EQ(on_host.last.status, search::kStatusComplete);
  EXPECT_EQ(on_host.names, (std::set<std::string>{"small.txt", "big.txt"}));

  const Found here = search_contents("needle", false, "tab-here");
  EXPECT_FALSE(here.last.on_host);
  EXPECT_EQ(here.last.status, search::kStatusComplete);
  EXPECT_EQ(here.names, (std::set<std::string>{"small.txt", "seen-here-only.skip"}));
  EXPECT_EQ(here.last.content_skipped, 1u);  // big.txt, never opened
  EXPECT_TRUE(here.last.warnings.empty());
}

TEST_F(SshSearchTest, ReadingHereStopsAfterTwoHundredFiftySixMebibytesInAll) {
  for (int i = 0; i < 26; ++i) write_text_file(folder + "/part" + std::to_string(i) + ".txt", "needle", 10 * kMebibyte);
  const Found found = search_contents("needle", false, "tab-budget");
  EXPECT_EQ(found.last.status, search::kStatusComplete);
  // 25 files fit the budget; the 26th finds it spent and is skipped.
  EXPECT_EQ(found.names.size(), 25u);
  EXPECT_EQ(found.last.content_skipped, 1u);
  EXPECT_EQ(found.last.warnings, std::vector<std::string>{"Stopped searching inside files after reading 256 MiB"});
}

}  // namespace
}  // namespace sshfs
