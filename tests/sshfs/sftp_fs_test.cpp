/*
 * Runs the SFTP file system against a real server process that serves a fresh temporary folder on
 * this machine. Most tests prepare or check files directly on disk and do the work between through
 * the SFTP client, so both views of one folder must agree. Fixtures start the server with
 * different denied requests, which forces fallback paths and refusals without any mock. Timing is
 * steered from outside: the server is killed or stopped, its reads are held at a gate, or a copy
 * is paused, and the test then looks at the state part way. Where a copy runs on its own thread,
 * it must be released and joined before its result is read.
 */
#include "sshfs/sftp_fs.h"

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "sftp_server_peer.h"
#include "sshd_peer.h"
#include "support/matchers.h"
#include "support/read_gate.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "transfer/copy_file.h"
#include "vfs/slash_paths.h"
#include "vfs/walk.h"

namespace sshfs {
namespace {

using base::ErrorKind;
using sshfs_testing::SftpServerPeer;
using testing_support::FailsWith;
using testing_support::HasValue;
using testing_support::IsOk;

// The second term changes every 512 bytes: byte 0 is 0 and byte 512 is 1, though the product's low
// byte is 0 in both. Without it the content would repeat every 256 bytes and swapped chunks would
// compare equal; with it two neighbouring chunks of 65,536 bytes differ.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return bytes;
}

// Reads until the stream reports 0 bytes, its clean end. An error is recorded as a test failure
// and ends the loop too, so the caller then gets the part read so far. `reads` collects the size
// of each non-empty read, when given.
std::string read_all(vfs::ByteReader& reader, std::vector<std::size_t>* reads = nullptr) {
  std::string content;
  // Larger than the 65,536-byte chunks the tests expect, so the recorded sizes show how the stream
  // divides its data and not how big this buffer is.
  std::string buffer(200'000, '\0');
  for (;;) {
    auto got = reader.read(buffer.data(), buffer.size());
    EXPECT_THAT(got, IsOk());
    if (!got || *got == 0) return content;
    if (reads != nullptr) reads->push_back(*got);
    content.append(buffer.data(), *got);
  }
}

// Gives the names directly inside `folder`, without entering subfolders. The iterator's order is
// unspecified, so callers with more than one name sort them or compare without order.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// Holds one served folder, its server and one open location for each test. Derived fixtures pass
// options to the server through the constructor.
class SftpFsTest : public ::testing::Test {
 protected:
  explicit SftpFsTest(std::vector<std::string> server_options = {})
      : server(dir.str(), std::move(server_options)), fs(server.location()) {}
  // The absolute path is valid both on the local disk and for the server, since both see the same
  // folder.
  std::string at(const std::string& name) const { return dir.str() + "/" + name; }
  // Writes `content` to `name` in the served folder and opens a stream over it.
  base::Result<std::unique_ptr<vfs::ByteReader>> open_written(const std::string& name, const std::string& content) {
    // Written straight to disk, so the stream under test is the first use the SFTP connection
    // makes of this content.
    dir.write(name, content);
    return fs->open_read(at(name));
  }

  // The order of these three members matters: the server needs the folder and the location needs
  // the server. Destruction runs the other way, so the client goes before its server and the
  // folder goes last.
  testing_support::TempDir dir;
  SftpServerPeer server;
  std::shared_ptr<SftpFs> fs;
};

// The server without posix-rename, statvfs, copy-data and expand-path.
class SftpFsPlainServerTest : public SftpFsTest {
 protected:
  // The option denies requests by name, so operations that prefer these extensions must take their
  // other route or report that they have no answer.
  SftpFsPlainServerTest() : SftpFsTest({"-P", "posix-rename,statvfs,copy-data,expand-path"}) {}
};

TEST(SftpErrorText, ReasonsAndTheConnectionText) {
  std::atomic<bool> alive{true};
  struct Row {
    SftpError error;
    ErrorKind kind;
    std::string message;
  };
  // Known status codes get fixed wording, whatever text the server sent with them. A general
  // failure keeps the server's text with its surrounding white space trimmed, so " Failure\n" ends
  // as "Failure", and an empty text falls back to "the server refused".
  const std::vector<Row> rows = {
      {{SftpFailureKind::status, kStatusNoSuchFile, "No such file"}, ErrorKind::not_found,
       "cannot read box:/a: no such file or directory"},
      {{SftpFailureKind::status, kStatusPermissionDenied, ""}, ErrorKind::permission,
       "cannot read box:/a: permission denied"},
      {{SftpFailureKind::status, kStatusOpUnsupported, ""}, ErrorKind::unsupported,
       "cannot read box:/a: not supported by the server"},
      {{SftpFailureKind::status, kStatusFailure, " Failure\n"}, ErrorKind::other, "cannot read box:/a: Failure"},
      {{SftpFailureKind::status, kStatusFailure, ""}, ErrorKind::other, "cannot read box:/a: the server refused"},
      {{SftpFailureKind::missing_extension, 0, "statvfs@openssh.com"}, ErrorKind::unsupported,
       "cannot read box:/a: the server does not support \u201cstatvfs@openssh.com\u201d"},
  };
  for (const Row& row : rows) {
    base::Error error = describe_sftp_error("box", alive, "read", "/a", row.error);
    EXPECT_EQ(error.kind, row.kind);
    EXPECT_EQ(error.message, row.message);
  }
  // Must be checked before the next call: a refusal or a missing extension leaves the location
  // alive, while a connection failure clears the flag.
  EXPECT_TRUE(alive.load());
  // With a lost connection the action and the path drop out of the message, because the loss
  // concerns the whole location.
  base::Error lost = describe_sftp_error("box", alive, "read", "/a", {SftpFailureKind::connection, 0, "gone"});
  EXPECT_EQ(lost.message, "Connection to box lost (gone). Open the location again to reconnect.");
  EXPECT_EQ(lost.kind, ErrorKind::unreachable);
  EXPECT_FALSE(alive.load());
}

TEST_F(SftpFsTest, AKilledServerGivesTheConnectionLostText) {
  dir.write("a.txt", "a");
  EXPECT_TRUE(fs->is_alive());
  server.process->kill();
  // The first request after the kill has to report the loss; nothing reconnects on its own.
  auto listed = fs->list_dir(dir.str());
  ASSERT_THAT(listed, FailsWith(ErrorKind::unreachable));
  // The reason between the brackets depends on how the connection broke, so only the fixed text
  // around it is compared.
  EXPECT_THAT(listed.error().message, ::testing::StartsWith("Connection to testhost lost ("));
  EXPECT_THAT(listed.error().message, ::testing::EndsWith("). Open the location again to reconnect."));
  EXPECT_FALSE(fs->is_alive());
}

TEST_F(SftpFsTest, StreamsHandOutWholeChunksInOrder) {
  // The sizes sit around the chunk of 65,536 bytes: nothing at all, well below, one below, one
  // above, exactly two chunks, and many chunks with a remainder.
  for (std::size_t size : {std::size_t{0}, std::size_t{4'096}, std::size_t{65'535}, std::size_t{65'537},
                           std::size_t{131'072}, std::size_t{3'000'000}}) {
    SCOPED_TRACE(size);
    const std::string content = pattern(size);
    const std::string file = at("f" + std::to_string(size));
    auto writer = fs->open_write(file);
    ASSERT_THAT(writer, IsOk());
    ASSERT_THAT((*writer)->write(content.data(), content.size()), IsOk());
    // The written content is relied on only after shutdown succeeds, since refusals of earlier
    // writes may show as late as here.
    ASSERT_THAT((*writer)->shutdown(), IsOk());
    auto reader = fs->open_read(file);
    ASSERT_THAT(reader, IsOk());
    std::vector<std::size_t> reads;
    EXPECT_EQ(read_all(**reader, &reads), content);
    // One byte past a chunk must come as its own short read, 65,536 and then 1, and not be lost or
    // merged.
    if (size == 65'537) {
      EXPECT_EQ(reads, (std::vector<std::size_t>{65'536, 1}));
    }
    // At an exact multiple the end shows as a read of 0 after two whole chunks, with no short
    // chunk before it.
    if (size == 131'072) {
      EXPECT_EQ(reads, (std::vector<std::size_t>{65'536, 65'536}));
    }
  }
}

// A stream its reader drops part way returns at once, even while the server holds the answers of the reads
// in flight, and its handle is closed behind them; the connection then serves the same file whole.
TEST_F(SftpFsTest, AStreamDroppedPartWayClosesItsHandleAndLeavesTheConnectionServing) {
  const std::string content = pattern(3'000'000);
  auto reader = open_written("big.bin", content);
  ASSERT_THAT(reader, IsOk());
  std::string buffer(100'000, '\0');
  // The buffer has room for 100,000 bytes, yet a read hands out one chunk and does not fill the
  // rest from the next. After two reads 131,072 of 3,000,000 bytes are taken, so the stream is
  // dropped far from its end.
  ASSERT_THAT((*reader)->read(buffer.data(), buffer.size()), HasValue(std::size_t{65'536}));
  ASSERT_THAT((*reader)->read(buffer.data(), buffer.size()), HasValue(std::size_t{65'536}));
  // The stopped server answers nothing while the reader is dropped.
  ::kill(server.process->pid(), SIGSTOP);
  // Dropped on another thread so that a reader that blocks shows as a timeout here and not as a
  // hanging test.
  auto dropping = std::async(std::launch::async, [&] { reader->reset(); });
  // The result is only stored at this point, because the server must be continued before the
  // assertion. A failed ASSERT leaves the test, and the future from std::async then waits in its
  // destructor for a task that may itself be waiting for the stopped server.
  const bool dropped = dropping.wait_for(testing_support::kWaitLimit) == std::future_status::ready;
  ::kill(server.process->pid(), SIGCONT);
  ASSERT_TRUE(dropped) << "dropping the reader waited on the server";
  std::string log;
  // The log arrives separately from the replies, so it is polled; the last text seen is kept for
  // the failure message.
  ASSERT_TRUE(testing_support::eventually([&] {
    log = server.log();
    return log.find("close \"" + at("big.bin") + "\"") != std::string::npos;
  })) << log;
  auto again = fs->open_read(at("big.bin"));
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(read_all(**again), content);
  EXPECT_TRUE(fs->is_alive());
}

// A server that dies mid-download fails the stream as unreachable once the chunks answered before are
// handed out, never with a clean end, and the location is marked lost.
TEST_F(SftpFsTest, AServerGoneMidStreamFailsTheStreamAsUnreachable) {
  const std::string content = pattern(3'000'000);
  auto reader = open_written("big.bin", content);
  ASSERT_THAT(reader, IsOk());
  std::string buffer(100'000, '\0');
  std::string read;
  auto got = (*reader)->read(buffer.data(), buffer.size());
  ASSERT_THAT(got, IsOk());
  read.append(buffer.data(), *got);
  server.process->kill();
  // `got` lives outside the loop because the way it ended is what counts: an error is expected,
  // and a 0 would mean the lost connection passed for the end of the file.
  for (;;) {
    got = (*reader)->read(buffer.data(), buffer.size());
    if (!got || *got == 0) break;
    read.append(buffer.data(), *got);
  }
  ASSERT_THAT(got, FailsWith(ErrorKind::unreachable));
  EXPECT_THAT(got.error().message, ::testing::StartsWith("Connection to testhost lost ("));
  EXPECT_LT(read.size(), content.size());
  // Bytes handed out before the failure must be a true beginning of the file, with no gap or
  // reordering.
  EXPECT_EQ(read, content.substr(0, read.size()));
  EXPECT_FALSE(fs->is_alive());
}

// A file that changes between its look and its reads is read as it is by then: one found larger than a chunk
// is read on ahead, one still within its chunk or shorter ends where it ends now.
TEST_F(SftpFsTest, AReadFileThatChangedSinceItsLookIsReadAsItIsNow) {
  struct Case {
    std::size_t looked_at;
    std::size_t now;
  };
  // The first size is what the open finds, the second what the reads meet: growth to many chunks,
  // to exactly one chunk, within a chunk, shrinking, emptying, and an empty file growing to 65,536
  // + 4,464 bytes.
  for (const Case& change : {Case{4'096, 3'000'000}, Case{4'096, 65'536}, Case{4'096, 5'000}, Case{4'096, 1'000},
                             Case{4'096, 0}, Case{0, 70'000}}) {
    SCOPED_TRACE(std::to_string(change.looked_at) + " -> " + std::to_string(change.now));
    const std::string file = at("changing.bin");
    dir.write("changing.bin", pattern(change.looked_at));
    // A single repeated letter, unlike the pattern written first, so bytes left from the old
    // content would show up in the comparison.
    const std::string content = std::string(change.now, 'n');
    // Declared outside the block so that the stream outlives the gate, whose end lets the held
    // read go on.
    std::optional<base::Result<std::unique_ptr<vfs::ByteReader>>> reader;
    {
      // The server's first read waits at the gate, after the open has looked at the file; meanwhile the
      // file takes its new content.
      testing_support::ReadGate gate(file);
      if (!gate.ok()) GTEST_FAIL() << "holding a read needs root";
      reader = fs->open_read(file);
      ASSERT_THAT(*reader, IsOk());
      // Nothing has been read from the stream yet, so this passes only if opening already sent a
      // first read to the server.
      ASSERT_TRUE(gate.wait_for_read()) << "the server never read the file";
      // The temporary stream closes at the end of this statement, so the new content is in the
      // file before the block ends and the gate goes away.
      std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    }
    EXPECT_EQ(read_all(***reader), content);
  }
}

/// The measure of a tree from its listings alone counts what the generic walk counts with a look at every
/// entry: links to a file, to a folder and to nothing count as files of the size their look gives and are
/// never entered, an empty folder counts, and a root that is a file or a link is one file.
TEST_F(SftpFsTest, TheMeasureFromListingsCountsWhatALookAtEachEntryCounts) {
  namespace fs_ = std::filesystem;
  const fs_::path root = dir.path() / "tree";
  fs_::create_directories(root / "a" / "b");
  fs_::create_directories(root / "empty");
  std::ofstream(root / "one") << "12345";
  std::ofstream(root / "a" / "two") << std::string(70'000, 'x');
  std::ofstream(root / "a" / "b" / "three") << "123";
  fs_::create_symlink("../one", root / "a" / "to-file");
  fs_::create_directory_symlink("../a", root / "a" / "b" / "to-folder");
  fs_::create_symlink("nowhere", root / "dangling");
  runtime::ElasticPool pool;
  for (const std::string& measured : {at("tree"), at("tree/a"), at("tree/one"), at("tree/a/to-file")}) {
    SCOPED_TRACE(measured);
    // The generic walk is the reference. It must be complete itself, or two equally incomplete
    // counts could agree.
    const vfs::FolderSize looked = vfs::walk::measure_tree(pool, fs, measured);
    EXPECT_FALSE(looked.partial);
    EXPECT_EQ(fs->walk(measured, pool, {}), looked);
  }
  // A fixed number guards against both walks being wrong in the same way. The folders are a, a/b
  // and empty; the root is not counted.
  EXPECT_EQ(fs->walk(at("tree"), pool, {}).dirs, 3u);
  // A root that does not exist gives a result marked partial, not an error.
  EXPECT_TRUE(fs->walk(at("missing"), pool, {}).partial);
}

/// The writer keeps its WRITEs in flight across calls: pieces of any size land in order, and a WRITE the
/// server refuses fails the stream by the time it is shut down.
TEST_F(SftpFsTest, WritesInSmallPiecesLandInOrder) {
  const std::string content = pattern(5'000'003);
  auto writer = fs->open_write(at("pieces"));
  ASSERT_THAT(writer, IsOk());
  for (std::size_t done = 0; done < content.size();) {
    // The pieces alternate between 10,007 and 10,009 bytes: at 0 the remainder is 0, at 10,007 it
    // is 2, and at 20,016 it is 0 again. They therefore cross chunk borders at changing places,
    // and the last piece is cut to what is left.
    const std::size_t size = std::min<std::size_t>(10'007 + done % 3, content.size() - done);
    ASSERT_THAT((*writer)->write(content.data() + done, size), HasValue(size));
    done += size;
    // The window spans 10,009 possible counts, as many as the largest piece has bytes, so the loop
    // cannot step over it. With these sizes it is met once, at 1,000,800, which puts one flush in
    // the middle of the stream.
    if (done > 1'000'000 && done < 1'010'010) {
      ASSERT_THAT((*writer)->flush(), IsOk());
    }
  }
  ASSERT_THAT((*writer)->shutdown(), IsOk());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of five million
  // bytes.
  EXPECT_TRUE(testing_support::read_file(at("pieces")) == content);
}

// A server that denies WRITE requests but still opens files for writing, so the refusal comes as
// the answer to a write and not to the open.
class SftpFsNoWriteServerTest : public SftpFsTest {
 protected:
  SftpFsNoWriteServerTest() : SftpFsTest({"-P", "write"}) {}
};

TEST_F(SftpFsNoWriteServerTest, ARefusedWriteFailsTheStream) {
  const std::string content = pattern(2'000'000);
  auto writer = fs->open_write(at("refused"));
  ASSERT_THAT(writer, IsOk());
  // The failure shows on a later write or at the latest on shutdown.
  base::Status outcome;
  // The loop stops at the first failed write. Without one it makes 31 writes, the last of 33,920
  // bytes.
  for (std::size_t done = 0; done < content.size() && outcome; done += 65'536) {
    auto wrote = (*writer)->write(content.data() + done, std::min<std::size_t>(65'536, content.size() - done));
    if (!wrote) outcome = base::fail(wrote.error());
  }
  // Shutdown is asked only when no write has failed, so the first error is the one compared below.
  if (outcome) outcome = (*writer)->shutdown();
  EXPECT_THAT(outcome, FailsWith(ErrorKind::permission, "cannot write testhost:" + at("refused") + ": permission denied"));
}

// Opening a FIFO for reading normally blocks until a writer appears, which would stall the server.
// The type therefore has to be found out before any open, for reading as well as for copying.
TEST_F(SftpFsTest, AFifoIsRefusedAndTheServerStaysResponsive) {
  ASSERT_EQ(sshfs_testing::run_program({"mkfifo", at("pipe")}), 0);
  auto reader = fs->open_read(at("pipe"));
  ASSERT_THAT(reader, FailsWith(ErrorKind::invalid_input, "cannot open testhost:" + at("pipe") + ": not a regular file"));
  vfs::OperationControl control;
  EXPECT_THAT(fs->copy_within(at("pipe"), at("copy"), control), FailsWith(ErrorKind::invalid_input));
  EXPECT_FALSE(std::filesystem::exists(at("copy")));
  // An ordinary request afterwards shows that the server is not stuck on the pipe.
  EXPECT_THAT(fs->stat(dir.str()), IsOk());
}

TEST_F(SftpFsTest, MoveAndRenameNeverReplace) {
  dir.write("a.txt", "source");
  dir.write("b.txt", "target");
  vfs::OperationControl control;
  EXPECT_THAT(fs->rename(at("a.txt"), at("b.txt")),
              FailsWith(ErrorKind::already_exists, "testhost:" + at("b.txt") + " already exists"));
  EXPECT_THAT(fs->move_within(at("a.txt"), at("b.txt"), control), FailsWith(ErrorKind::already_exists));
  EXPECT_EQ(testing_support::read_file(at("b.txt")), "target");
  EXPECT_EQ(testing_support::read_file(at("a.txt")), "source");

  ASSERT_THAT(fs->move_within(at("a.txt"), at("c.txt"), control), IsOk());
  // The six bytes of "source". The refused move before used the same control and must have added
  // nothing.
  EXPECT_EQ(control.done.load(), 6u);
  ASSERT_TRUE(std::filesystem::create_directories(at("data/old")));
  std::filesystem::create_directories(at("database"));
  // The target lies two levels below the source, so the check has to look at the whole path and
  // not just at the direct parent.
  EXPECT_THAT(fs->move_within(at("data"), at("data/old/data"), control),
              FailsWith(ErrorKind::invalid_input, "cannot put " + at("data") + " inside itself"));
  // "database" begins with the same letters as "data" but is a different folder. A check that
  // compares bare text without the separator would refuse this move.
  EXPECT_THAT(fs->move_within(at("data"), at("database/data"), control), IsOk());
  EXPECT_THAT(fs->copy_within(at("database"), at("nowhere/copy"), control), FailsWith(ErrorKind::not_found));
}

TEST_F(SftpFsTest, SaveReplaceWithPosixRename) {
  dir.write("report.txt", "old");
  dir.write(".staged", "new");
  ASSERT_THAT(fs->save_replace(at(".staged"), at("report.txt")), IsOk());
  EXPECT_EQ(testing_support::read_file(at("report.txt")), "new");
  // Only the report remains: the staged file has taken its name, and no older version is left
  // beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A plain SFTP rename does not replace an existing target, so without posix-rename the old file
// must leave its name before the staged one can take it.
TEST_F(SftpFsPlainServerTest, SaveReplaceSetsThePreviousVersionAsideUnderAFreeName) {
  dir.write("report.txt", "old");
  // Occupies the name the old version would be set aside under. It belongs to someone else, so it
  // has to survive with its content.
  dir.write(".report.txt.plovik-old", "someone else's");
  dir.write(".staged", "new");
  ASSERT_THAT(fs->save_replace(at(".staged"), at("report.txt")), IsOk());
  EXPECT_EQ(testing_support::read_file(at("report.txt")), "new");
  EXPECT_EQ(testing_support::read_file(at(".report.txt.plovik-old")), "someone else's");
  // The old version is set aside only for the swap, so no second leftover may stand here
  // afterwards.
  EXPECT_FALSE(std::filesystem::exists(at(".report (copy).txt.plovik-old")));
  EXPECT_FALSE(std::filesystem::exists(at(".staged")));

  // The first save used up the staged file, so the failing case needs a new one.
  dir.write(".staged", "new");
  EXPECT_THAT(fs->save_replace(at(".staged"), at("missing.txt")),
              FailsWith(ErrorKind::not_found, "cannot save testhost:" + at("missing.txt") + ": no such file or directory"));
  // A failed save must keep the staged file, as it holds the only copy of the new content.
  EXPECT_TRUE(std::filesystem::exists(at(".staged")));
  // Without statvfs the space is simply unknown, which is an empty value and not an error.
  EXPECT_EQ(fs->space_usage(dir.str()), std::nullopt);
}

TEST_F(SftpFsTest, EntriesPathsAndDetails) {
  dir.write(".bashrc", "12345");
  // Set explicitly, because the mode of a new file otherwise depends on the umask of whoever runs
  // the tests.
  std::filesystem::permissions(at(".bashrc"), std::filesystem::perms(0644));
  std::filesystem::create_directories(at("folder"));
  std::filesystem::create_symlink("folder", at("to-folder"));
  std::filesystem::create_symlink("nothing", at("dangling"));
  dir.write("b.txt", "");
  dir.write("A", "");
  dir.write("a", "");
  dir.write("...", "");

  auto bashrc = fs->stat(at(".bashrc"));
  ASSERT_THAT(bashrc, IsOk());
  EXPECT_EQ(bashrc->name, ".bashrc");
  EXPECT_TRUE(bashrc->hidden);
  EXPECT_EQ(bashrc->size, 5u);
  EXPECT_EQ(bashrc->mode, 0644u);
  // Times in the protocol's attributes are whole seconds, so the finer unit used here leaves no
  // remainder below 1,000.
  EXPECT_EQ(*bashrc->modified % 1000, 0);
  auto link = fs->stat(at("to-folder"));
  ASSERT_THAT(link, IsOk());
  // A link to a folder counts as both, so it can be entered like a folder and still be treated as
  // a link; its size is given as 0.
  EXPECT_TRUE(link->is_dir && link->is_symlink);
  EXPECT_EQ(link->size, 0u);
  auto dangling = fs->stat(at("dangling"));
  // A link to nothing still is an entry: the look at it succeeds and it exists, but it is not a
  // folder.
  ASSERT_THAT(dangling, IsOk());
  EXPECT_TRUE(dangling->is_symlink && !dangling->is_dir);
  EXPECT_TRUE(fs->exists(at("dangling")));
  EXPECT_EQ(fs->stat("/")->name, "/");

  auto listed = fs->list_dir(dir.str());
  ASSERT_THAT(listed, IsOk());
  std::vector<std::string> names;
  for (const auto& entry : *listed) names.push_back(entry.name);
  // Folders come first, and a link to a folder sorts among them, while the dangling link sorts
  // among the files. The odd name "..." is an ordinary entry and must not be dropped along with
  // "." and "..".
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "to-folder", "...", ".bashrc", "A", "a", "b.txt", "dangling"}));

  // Details need the target, so they fail for the dangling link although the plain look above
  // succeeded.
  auto details = fs->details(at("dangling"));
  EXPECT_THAT(details, FailsWith(ErrorKind::not_found));
  auto plain = fs->details(at(".bashrc"));
  ASSERT_THAT(plain, IsOk());
  // The owner is the numeric user id as text. It equals the id of this process, which created the
  // file.
  EXPECT_EQ(plain->owner, std::to_string(::getuid()));
  EXPECT_EQ(plain->link_target, std::nullopt);
  EXPECT_THAT(fs->read_link(at("to-folder")), HasValue(std::string("folder")));
}

TEST_F(SftpFsTest, ResolveAndParentUseTheServersCanonicalForms) {
  std::filesystem::create_directories(at("docs/a/b"));
  // The temporary folder may itself be reached through a link, while the server answers with the
  // real path.
  const std::string login = std::filesystem::canonical(dir.path()).string();
  for (const char* home : {"", "~", "~/"}) EXPECT_THAT(fs->resolve(home), HasValue(login)) << home;
  EXPECT_THAT(fs->resolve("docs"), HasValue(login + "/docs"));
  EXPECT_THAT(fs->resolve("docs/a/b"), HasValue(login + "/docs/a/b"));
  EXPECT_THAT(fs->resolve("missing"), FailsWith(ErrorKind::not_found,
                                                "cannot resolve testhost:missing: no such file or directory"));
  // The root has no parent, which is a success holding an empty value, distinct from a failure to
  // find out.
  EXPECT_THAT(fs->parent("/"), HasValue(std::optional<std::string>()));
  // The home sign has to be resolved before the parent is taken, as its own text has no parent
  // folder.
  EXPECT_THAT(fs->parent("~"), HasValue(std::optional<std::string>(vfs::parent_of(login))));
  EXPECT_EQ(fs->places(), (std::vector<vfs::Place>{{"home", "Home", login}, {"root", "File System", "/"}}));
  auto space = fs->space_usage(dir.str());
  ASSERT_TRUE(space);
  EXPECT_GT(space->total, 0u);
  EXPECT_THAT(fs->trash({at("docs")}), FailsWith(ErrorKind::unsupported,
                                                 "testhost has no trash: delete permanently instead (Shift+Delete)"));
  EXPECT_TRUE(std::filesystem::exists(at("docs")));
}

// Both links lead to a folder with content outside the deleted tree. Following either of them
// would remove keep/file, so a link must be removed as an entry, at the top as well as deep
// inside.
TEST_F(SftpFsTest, DeleteRemovesLinksNeverTheirTargets) {
  std::filesystem::create_directories(at("keep"));
  dir.write("keep/file", "x");
  std::filesystem::create_directories(at("tree/inner"));
  dir.write("tree/inner/leaf", "x");
  std::filesystem::create_directory_symlink(at("keep"), at("tree/link"));
  std::filesystem::create_directory_symlink(at("keep"), at("top-link"));
  EXPECT_THAT(fs->delete_entry(at("top-link"), vfs::FolderDelete::with_contents), IsOk());
  EXPECT_THAT(fs->delete_entry(at("tree"), vfs::FolderDelete::with_contents), IsOk());
  EXPECT_FALSE(std::filesystem::exists(at("tree")));
  // Looks at the link itself; exists() would follow it and also be false if the link stayed but
  // its target were gone.
  EXPECT_FALSE(std::filesystem::is_symlink(at("top-link")));
  EXPECT_EQ(testing_support::read_file(at("keep/file")), "x");
}

TEST_F(SftpFsTest, ATreeIsDeletedFilesFirstThenFoldersInnermostFirst) {
  dir.write("tree/one", "1");
  dir.write("tree/sub/two", "2");
  dir.write("tree/sub/deeper/three", "3");
  ASSERT_THAT(fs->delete_entry(at("tree"), vfs::FolderDelete::with_contents), IsOk());
  EXPECT_FALSE(std::filesystem::exists(at("tree")));
  // The server logs each removal: remove name "...", rmdir name "...". Its log reaches us through a pipe
  // after the replies, so wait for the last removal's line.
  const std::string last_line = "rmdir name \"" + at("tree") + "\"";
  ASSERT_TRUE(testing_support::eventually([&] { return server.log().find(last_line) != std::string::npos; })) << server.log();
  std::vector<std::string> removals;
  // The lines come in the order of the removals, so once the last one is present the earlier ones
  // are too.
  const std::string log = server.log();
  for (std::size_t at_line = log.find("name \""); at_line != std::string::npos; at_line = log.find("name \"", at_line + 1)) {
    // On the first line rfind finds no newline and gives npos; adding 1 wraps to 0, the start of
    // the log.
    const std::size_t start = log.rfind('\n', at_line) + 1;
    const std::string kind = log.substr(start, at_line - start);
    // Other requests log a name as well and are skipped here.
    if (kind.find("remove") == std::string::npos && kind.find("rmdir") == std::string::npos) continue;
    const std::size_t end = log.find('"', at_line + 6);
    // Six is the length of `name "`, and the rest cuts the served folder and its slash. With the
    // folder /d, the line `remove name "/d/tree/one"` has the match at 7 and the closing quote at
    // 24, so 8 characters from 16 give tree/one.
    removals.push_back((kind.find("rmdir") != std::string::npos ? "rmdir " : "remove ") +
                       log.substr(at_line + 6 + dir.str().size() + 1, end - at_line - 6 - dir.str().size() - 1));
  }
  // A folder can be removed only when empty, so each one has to follow its files and its
  // subfolders.
  EXPECT_EQ(removals, (std::vector<std::string>{"remove tree/one", "remove tree/sub/two", "remove tree/sub/deeper/three",
                                                "rmdir tree/sub/deeper", "rmdir tree/sub", "rmdir tree"}));
}

// Shared by the server that can copy by itself and the one that cannot, since both routes must
// give the same result. A failed ASSERT leaves only this helper, so callers should have nothing
// after it that depends on success.
void expect_copy_keeps_modes_and_times(SftpFs& fs, const testing_support::TempDir& dir) {
  dir.write("src/sub/file.bin", pattern(70'000));
  dir.write("src/empty", "");
  std::filesystem::create_symlink("nowhere", dir.path() / "src/link");
  std::filesystem::permissions(dir.path() / "src/sub/file.bin", std::filesystem::perms(0640));
  std::filesystem::permissions(dir.path() / "src/sub", std::filesystem::perms(0750));
  for (const char* item : {"src/sub/file.bin", "src/sub"}) {
    // Times are set after all content is in place, because creating an entry updates its folder's
    // time. The file and the folder get the same whole second, so one value read back serves for
    // both checks.
    ASSERT_EQ(sshfs_testing::run_program({"touch", "-d", "@1600000000", dir.str() + "/" + item}), 0);
  }
  const auto when = std::filesystem::last_write_time(dir.path() / "src/sub");
  vfs::OperationControl control;
  ASSERT_THAT(fs.copy_within(dir.str() + "/src", dir.str() + "/dst", control), IsOk());
  EXPECT_EQ(testing_support::read_file(dir.path() / "dst/sub/file.bin"), pattern(70'000));
  EXPECT_EQ(std::filesystem::status(dir.path() / "dst/sub/file.bin").permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(std::filesystem::status(dir.path() / "dst/sub").permissions(), std::filesystem::perms(0750));
  EXPECT_EQ(std::filesystem::last_write_time(dir.path() / "dst/sub/file.bin"), when);
  // Holds only if the copy sets a folder's time after filling it, since writing the file inside
  // would change it again.
  EXPECT_EQ(std::filesystem::last_write_time(dir.path() / "dst/sub"), when);
  EXPECT_EQ(std::filesystem::read_symlink(dir.path() / "dst/link"), "nowhere");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "dst/empty"));
  // The 70,000 bytes of the one file with content; the empty file and the link add nothing.
  EXPECT_EQ(control.done.load(), 70'000u);
}

TEST_F(SftpFsTest, ServerSideCopiesKeepModesAndTimes) { expect_copy_keeps_modes_and_times(*fs, dir); }

TEST_F(SftpFsPlainServerTest, CopiesThroughTheClientKeepModesAndTimes) {
  expect_copy_keeps_modes_and_times(*fs, dir);
}

TEST_F(SftpFsPlainServerTest, AFolderCopiedOnTheHostTakesItsNameOnlyWhole) {
  dir.write("src/sub/big.bin", pattern(32 << 20));
  dir.write("src/small", "small");
  // The hidden tree beside the target, once the copy has begun writing the big file into it.
  auto writing_hidden = [&]() -> std::optional<std::filesystem::path> {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      std::error_code error;
      // On an error file_size returns the largest value, which is above 0, so the error code must
      // be checked as well. It covers the moment when the hidden tree exists but the big file does
      // not yet.
      if (entry.path().filename().string().starts_with(transfer::kTemporaryPrefix) &&
          std::filesystem::file_size(entry.path() / "sub/big.bin", error) > 0 && !error) {
        return entry.path();
      }
    }
    return std::nullopt;
  };
  vfs::OperationControl control;
  // Written by the copying thread, so it may be read only after the join.
  base::Status copied;
  std::thread copying([&] { copied = fs->copy_within(at("src"), at("dst"), control); });
  std::optional<std::filesystem::path> hidden;
  // EXPECT and not ASSERT: leaving the test here would destroy a thread that is still joinable,
  // which ends the whole program.
  EXPECT_TRUE(testing_support::eventually([&] { return (hidden = writing_hidden()).has_value(); }));
  control.set_paused(true);
  // The name is checked without following links, so anything at all under it would count.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(at("dst"))))
      << "the folder carries its name part way";
  // Must come before the join, which would otherwise wait for a paused copy.
  control.set_paused(false);
  copying.join();
  ASSERT_THAT(copied, IsOk());
  EXPECT_EQ(testing_support::read_file(dir.path() / "dst/sub/big.bin"), pattern(32 << 20));
  EXPECT_EQ(testing_support::read_file(dir.path() / "dst/small"), "small");
  auto names = names_in(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, testing::ElementsAre("dst", "src")) << "no hidden tree stays behind";
}

TEST_F(SftpFsTest, ASourceThatGrowsDuringTheCopyFailsItAndLeavesNoTarget) {
  const std::size_t size = 64 * 1024 * 1024;
  {
    // The inner block closes the file, so all 64 blocks of 1 MiB are on disk before the copy looks
    // at its size.
    std::ofstream out(at("growing.bin"), std::ios::binary);
    std::string block(1024 * 1024, 'g');
    for (std::size_t i = 0; i < size / block.size(); ++i) out << block;
  }
  // The server's reads of the source wait at a gate; while the first one is held, the file grows.
  testing_support::ReadGate gate(at("growing.bin"));
  if (!gate.ok()) GTEST_FAIL() << "holding a read needs root";
  vfs::OperationControl control;
  base::Status copied;
  std::thread copying([&] { copied = fs->copy_within(at("growing.bin"), at("copy.bin"), control); });
  EXPECT_TRUE(gate.wait_for_read()) << "the server never read the source";
  // Appends four bytes, so the source ends at 67,108,868 bytes instead of the 67,108,864 it had
  // when the copy began.
  std::ofstream(at("growing.bin"), std::ios::app) << "more";
  // Opened before the join, as the copy cannot finish while the server's read is held.
  gate.open();
  copying.join();
  EXPECT_THAT(copied, FailsWith(ErrorKind::other, "cannot copy testhost:" + at("growing.bin") +
                                                      ": the source changed while copying"));
  EXPECT_THAT(names_in(dir.path()), testing::ElementsAre("growing.bin")) << "no hidden copy stays behind";
}

// A server that refuses to close files (its CLOSE request denied): the answer to the close of a written
// file is the last word on it, so a copy whose close is refused has failed.
class SftpFsRefusedCloseTest : public SftpFsTest {
 protected:
  SftpFsRefusedCloseTest() : SftpFsTest({"-P", "close"}) {}
};

TEST_F(SftpFsRefusedCloseTest, ACopyWhoseCloseIsRefusedFailsAndKeepsNothing) {
  dir.write("a.bin", pattern(200'000));
  vfs::OperationControl control;
  // The message names the target asked for, and the cause is the refused close, although the data
  // itself was accepted.
  EXPECT_THAT(fs->copy_within(at("a.bin"), at("b.bin"), control),
              FailsWith(ErrorKind::permission, "cannot write testhost:" + at("b.bin") + ": permission denied"));

  runtime::ElasticPool pool;
  dir.write("local/c.bin", pattern(200'000));
  auto local = std::make_shared<localfs::LocalFs>(pool);
  // Starts false and has to stay so, since the failed upload never gave the target its name.
  bool created = false;
  auto uploaded = transfer::copy_file(pool, transfer::FileHandle{local, "local://", at("local/c.bin")},
                                     transfer::FileHandle{fs, "ssh://testhost", at("c.bin")}, control, std::nullopt,
                                     created);
  ASSERT_THAT(uploaded, FailsWith(ErrorKind::permission));
  // The server's refusal names the hidden file it was written under.
  EXPECT_THAT(uploaded.error().message,
              testing::MatchesRegex("cannot write ssh://testhost" + at("c.bin") + ": cannot write testhost:" +
                                    dir.str() + "/\\.plovik-transfer-[0-9-]+: permission denied"));
  EXPECT_FALSE(created);
  // Neither target nor any hidden file remains; "local" is the folder holding the upload's source.
  EXPECT_THAT(names_in(dir.path()), testing::UnorderedElementsAre("a.bin", "local"));
}

TEST_F(SftpFsTest, CreationRefusesTakenNames) {
  dir.write("taken", "keep");
  EXPECT_THAT(fs->create_dir(at("taken")), FailsWith(ErrorKind::already_exists, "testhost:" + at("taken") + " already exists"));
  // The server answers with its general failure text, which alone would not tell a taken name from
  // another cause. The kind must still be already_exists, while the message keeps the server's
  // word.
  EXPECT_THAT(fs->create_file(at("taken"), std::nullopt),
              FailsWith(ErrorKind::already_exists, "cannot create testhost:" + at("taken") + ": Failure"));
  // The value carries the bits for a regular file above the permissions, as a mode from a look at
  // a file does; only 0600 may take effect.
  EXPECT_THAT(fs->set_permissions(at("taken"), 0100600), IsOk());
  EXPECT_EQ(std::filesystem::status(at("taken")).permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(testing_support::read_file(at("taken")), "keep");
  EXPECT_THAT(fs->free_name(dir.str(), "taken"), HasValue(std::string("taken (copy)")));
}

}  // namespace
}  // namespace sshfs
