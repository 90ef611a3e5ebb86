/*
 * Checks the searches that run on an SSH host, from the command text to the streamed results. The
 * first tests need no host: they pin the exact find and grep command lines and feed hand-made
 * output to the parsers. The RemoteHostTest cases run those commands against a test sshd, in a
 * folder the fixture makes for each test and removes afterwards. Results are pulled with next()
 * until it gives nothing; for grep, paths go in through `input`, and closing that lets the remote
 * side finish.
 */
#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sshd_peer.h"
#include "sshfs/remote_find.h"
#include "sshfs/remote_grep.h"
#include "sshfs/remote_shell.h"
#include "sshfs/sftp_fs.h"
#include "support/processes.h"
#include "support/waiting.h"

namespace sshfs {
namespace {

using sshfs_testing::ScopedPath;
using sshfs_testing::SshdPeer;

// In the grep line the pattern lands in `$0` of the inner shell, so `$@` holds only file names and
// `$#` is the number of files in that batch. xargs takes at most 32 NUL-ended names per run, and
// `-r` keeps it from running at all without input.
TEST(RemoteLines, QuotingAndTheLines) {
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(grep_line("abc"),
            "LC_ALL=C exec xargs -0 -r -n 32 sh -c 'grep -I -H -n -Z -m 100 -E -e \"$0\" -- \"$@\" 2>/dev/null; "
            "printf \"plovik-done %s\\n\" \"$#\"' 'abc'");
  EXPECT_EQ(kEvalLine.size(), 35u);
  EXPECT_EQ(kProbeLine.size(), 192u);

  // Left at their defaults, the other options keep find at depth 1 and prune dot names. Pruned
  // names are neither printed nor entered; `case_insensitive` changes -name to -iname for the
  // ignore patterns only.
  vfs::HostSearchOptions options;
  options.ignore = {"node_modules", "*.tmp"};
  options.case_insensitive = true;
  EXPECT_EQ(find_command("/srv/data", options),
            "LC_ALL=C exec find -P '/srv/data' -mindepth 1 -maxdepth 1 \\( -name '.*' -o -iname 'node_modules' -o "
            "-iname '*.tmp' \\) -prune -o -printf '%y\\0%Y\\0%s\\0%T@\\0%m\\0%d\\0%p\\0'");
  vfs::HostSearchOptions everything{{}, true, true, false};
  EXPECT_EQ(find_command("/a", everything),
            "LC_ALL=C exec find -P '/a' -mindepth 1 -printf '%y\\0%Y\\0%s\\0%T@\\0%m\\0%d\\0%p\\0'");
  // A start that is not an absolute path gives no command; find would take `-delete` as part of
  // its expression, quoted or not.
  EXPECT_EQ(find_command("-delete", everything), std::nullopt);
  EXPECT_EQ(find_command("docs", everything), std::nullopt);
}

TEST(RemoteLines, ProbeOutputGivesTheFlags) {
  EXPECT_EQ(tools_from_probe_output("find:ok\r\n (standard input)@1:x \nxargs:a\n").find, true);
  EXPECT_EQ(tools_from_probe_output("find:ok\n(standard input)@1:x\nxargs:a\n").grep, true);
  EXPECT_EQ(tools_from_probe_output("(standard input)@1:x\n").grep, false);
  EXPECT_EQ(tools_from_probe_output("(standard input)@1:x\nxargs:a").find, false);
}

// The seven fields come in the order of find's -printf: type, type behind a link, size, time,
// mode, depth, path. find counts depth from 1 here and the entry from 0, so "3" becomes 2. Times
// become milliseconds with the fraction of a second dropped: -5.25 gives -5000.
TEST(FindRecords, FieldsGiveEntries) {
  struct Row {
    std::vector<std::string> fields;
    std::optional<vfs::ScanCandidate> expected;
  };
  auto entry = [](std::string name, std::string path, std::string parent, std::uint64_t depth, bool dir, bool link,
                  std::uint64_t size, std::optional<std::int64_t> modified, std::optional<std::uint32_t> mode) {
    vfs::ScanCandidate candidate;
    candidate.file.name = std::move(name);
    candidate.file.path = std::move(path);
    candidate.file.is_dir = dir;
    candidate.file.is_symlink = link;
    candidate.file.hidden = candidate.file.name.starts_with(".");
    candidate.file.size = size;
    candidate.file.modified = modified;
    candidate.file.mode = mode;
    candidate.parent = std::move(parent);
    candidate.depth = depth;
    return candidate;
  };
  // A bad time or mode only leaves that value empty, as in the third row, where 9 is not an octal
  // digit. A bad depth or a path without a slash rejects the whole record. A link to a folder
  // counts as a folder of size 0.
  const std::vector<Row> rows = {
      {{"f", "f", "12", "1700000000.5000000000", "4755", "1", "/srv/a.txt"},
       entry("a.txt", "/srv/a.txt", "/srv", 0, false, false, 12, 1'700'000'000'000, 04755)},
      {{"l", "d", "7", "-5.25", "777", "3", "/srv/x/y/.link"},
       entry(".link", "/srv/x/y/.link", "/srv/x/y", 2, true, true, 0, -5000, 0777)},
      {{"l", "N", "7", "x", "9", "1", "/top"}, entry("top", "/top", "/", 0, false, true, 7, std::nullopt, std::nullopt)},
      {{"f", "f", "1", "1", "644", "x", "/a"}, std::nullopt},
      {{"f", "f", "1", "1", "644", "1", "nopath"}, std::nullopt},
  };
  for (const Row& row : rows) {
    auto parsed = host_search::parse_find_record(row.fields);
    ASSERT_EQ(parsed.has_value(), row.expected.has_value()) << row.fields[6];
    if (!parsed) continue;
    EXPECT_EQ(parsed->file, row.expected->file) << row.fields[6];
    EXPECT_EQ(parsed->parent, row.expected->parent);
    EXPECT_EQ(parsed->depth, row.expected->depth);
  }
}

TEST(GrepOutput, LinesGiveHitsAndCounts) {
  using host_search::GrepCollector;
  using host_search::GrepHit;
  using host_search::GrepLine;
  auto match = [](std::string file, int line, std::string text) {
    return file + std::string(1, '\0') + std::to_string(line) + ":" + text;
  };
  GrepCollector collector;
  for (int i = 1; i <= 6; ++i) collector.take_line(match("a", i, "line " + std::to_string(i)));
  collector.take_line(match("b", 1, std::string(300, 'x') + "\r"));
  collector.take_line(match("a", 9, "again"));
  collector.take_line("plovik-done 32");
  collector.take_line(match("a", 10, "after the batch"));
  // Closing lines without a number leave the total alone, and match lines with a bad line number
  // or no colon give no hit. An undecodable file name is kept, with U+FFFD for the bad byte.
  collector.take_line("plovik-done x");
  collector.take_line("plovik-done");
  collector.take_line(match("c", 1, "no number").replace(2, 1, "?"));
  collector.take_line(std::string("d\0", 2) + "no colon");
  collector.take_line(match("\xff", 1, "bad name"));
  collector.finish();
  std::vector<GrepHit> hits = collector.take_finished();
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0].file, "a");
  EXPECT_EQ(hits[0].matches, 6u);
  EXPECT_EQ(hits[0].lines.size(), 5u);
  EXPECT_EQ(hits[0].lines[4], (GrepLine{5, "line 5"}));
  EXPECT_EQ(hits[1].lines[0].text, std::string(240, 'x'));
  EXPECT_EQ(hits[2].file, "a");
  EXPECT_EQ(hits[3].lines[0], (GrepLine{10, "after the batch"}));
  EXPECT_EQ(hits[4].file, "\uFFFD");
  EXPECT_EQ(collector.total(), 32u);
}

class RemoteHostTest : public sshfs_testing::SshdSuite {
 protected:
  void SetUp() override {
    SshdSuite::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be checked
    // here before going on.
    if (HasFatalFailure()) return;
    auto connected = connect(host());
    ASSERT_TRUE(connected) << connected.error().message;
    fs = *connected;
    root = std::filesystem::canonical(peer->served_folder()).string() + "/" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(root);
  }
  void TearDown() override {
    fs.reset();
    std::filesystem::remove_all(root);
  }
  ssh_config::SshConfigHost host() const {
    return ssh_config::SshConfigHost{"testhost", "127.0.0.1", "root", static_cast<std::uint16_t>(peer->port()), {}};
  }

  // This initializer runs while the fixture is constructed, before SetUp, so `peer` has to exist
  // by then.
  ScopedPath path{peer->wrapper_path()};
  std::shared_ptr<SftpFs> fs;
  std::string root;
};


// Processes of find whose command line mentions `text`.
int processes_mentioning(const std::string& text) {
  return static_cast<int>(testing_support::processes_whose_command_line([&](const std::string& line) {
                            return line.find(text) != std::string::npos && line.find("find") != std::string::npos;
                          }).size());
}

// The two callers have to share one probe, and a later call reuses its result. The runs are
// counted from after SetUp, so earlier ones do not matter.
TEST_F(RemoteHostTest, TwoCallersAtOnceStartOneProbe) {
  const int before = peer->runs();
  HostTools first;
  HostTools second;
  std::thread other([&] { second = probe_tools(*fs); });
  first = probe_tools(*fs);
  other.join();
  EXPECT_TRUE(first.find && first.grep);
  EXPECT_TRUE(second.find && second.grep);
  EXPECT_EQ(peer->runs() - before, 1);
  probe_tools(*fs);
  EXPECT_EQ(peer->runs() - before, 1);
}

TEST_F(RemoteHostTest, FindStreamsALargeTreeInBatchesAndStopsWhenDropped) {
  const std::vector<std::string> odd = {"line\nfeed", "it's", "-dash", "sp ace", "\"quoted\""};
  for (const std::string& name : odd) std::ofstream(root + "/" + name) << "x";
  for (int folder = 0; folder < 100; ++folder) {
    const std::string sub = root + "/d" + std::to_string(folder);
    std::filesystem::create_directory(sub);
    for (int file = 0; file < 999; ++file) std::ofstream(sub + "/f" + std::to_string(file));
  }
  vfs::HostSearchOptions options{{}, true, true, false};
  auto stream = fs->remote_find(root, options);
  ASSERT_NE(stream, nullptr);
  std::set<std::string> names;
  std::size_t entries = 0;
  int batches = 0;
  while (auto item = stream->next()) {
    ASSERT_EQ(item->kind, vfs::HostSearchItem::Kind::batch) << item->text;
    ++batches;
    for (const auto& candidate : item->candidates) {
      ++entries;
      if (candidate.depth == 0) names.insert(candidate.file.name);
    }
  }
  EXPECT_EQ(entries, 100'005u);
  EXPECT_GT(batches, 1);
  for (const std::string& name : odd) EXPECT_EQ(names.count(name), 1u) << name;

  // Only the first batch is taken before the stream is dropped. The remote find must then end,
  // which can take a moment, so the process list is polled.
  auto dropped = fs->remote_find(root, options);
  ASSERT_NE(dropped, nullptr);
  ASSERT_TRUE(dropped->next());
  dropped.reset();
  EXPECT_TRUE(testing_support::eventually([&] { return processes_mentioning(root) == 0; }));
}

TEST_F(RemoteHostTest, GrepCountsBatchesAndKeepsFiveLines) {
  // 70 files make two full batches of 32, so the count reaches 64 while the input is still open;
  // the other 6 wait for more names. With the two sent later the last batch holds 8, which gives
  // 72.
  for (int i = 0; i < 70; ++i) std::ofstream(root + "/f" + std::to_string(i)) << "nothing\n";
  {
    std::ofstream many(root + "/many");
    for (int i = 0; i < 150; ++i) many << "abc'd " << i << "\n";
  }
  std::ofstream(root + "/-dash.txt") << "abc'd here\n";

  auto grep = fs->remote_grep(root, vfs::HostGrepRequest{"abc'd"});
  ASSERT_TRUE(grep);
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(grep->input->send(root + "/f" + std::to_string(i)));
  std::set<std::uint64_t> counts;
  EXPECT_TRUE(testing_support::eventually([&] {
    counts.insert(grep->searched->load());
    return grep->searched->load() >= 64;
  }));
  ASSERT_TRUE(grep->input->send(root + "/many"));
  ASSERT_TRUE(grep->input->send(root + "/-dash.txt"));
  grep->input->close();
  std::vector<vfs::HostGrepHit> hits;
  while (auto hit = grep->hits->next()) hits.push_back(std::move(*hit));
  counts.insert(grep->searched->load());
  EXPECT_EQ(grep->searched->load(), 72u);
  for (std::uint64_t seen : counts) EXPECT_TRUE(seen == 0 || seen == 32 || seen == 64 || seen == 72) << seen;
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].path, root + "/many");
  EXPECT_EQ(hits[0].count, 100u);
  EXPECT_EQ(hits[0].lines.size(), 5u);
  EXPECT_EQ(hits[0].lines[0], (std::pair<std::uint64_t, std::string>{1, "abc'd 0"}));
  EXPECT_EQ(hits[1].path, root + "/-dash.txt");

  // grep reads a line feed in a pattern as a separator between two patterns; such a request is
  // refused.
  EXPECT_FALSE(fs->remote_grep(root, vfs::HostGrepRequest{"a\nb"}));
}

// With no names xargs does not start the inner shell, so no closing line arrives and the count
// stays 0.
TEST_F(RemoteHostTest, NoPathsEndTheSearchAtOnce) {
  auto grep = fs->remote_grep(root, vfs::HostGrepRequest{"-x"});
  ASSERT_TRUE(grep);
  grep->input->close();
  EXPECT_FALSE(grep->hits->next());
  EXPECT_EQ(grep->searched->load(), 0u);
}

// busybox picks its tool from the name it is called by, so the link acts as its find. It comes
// first in the peer's path, ahead of the system folders.
TEST(RemoteHostTools, BusyboxFindIsNotEnough) {
  if (!std::filesystem::exists("/bin/busybox")) GTEST_FAIL() << "busybox is not installed";
  testing_support::TempDir tools;
  std::filesystem::create_symlink("/bin/busybox", tools.path() / "find");
  SshdPeer::Options options;
  options.user_path = tools.str() + ":/usr/bin:/bin";
  SshdPeer busybox_host(options);
  ASSERT_TRUE(busybox_host.started()) << busybox_host.failure();
  ScopedPath path(busybox_host.wrapper_path());
  auto fs = connect(ssh_config::SshConfigHost{"testhost", "127.0.0.1", "root",
                                              static_cast<std::uint16_t>(busybox_host.port()), {}});
  ASSERT_TRUE(fs) << fs.error().message;
  HostTools tools_found = probe_tools(**fs);
  EXPECT_FALSE(tools_found.find);
  EXPECT_TRUE(tools_found.grep);
  EXPECT_EQ((*fs)->remote_find("/", vfs::HostSearchOptions{}), nullptr);
}

}  // namespace
}  // namespace sshfs
