#include "commands/transfers.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "s3/s3_fixture.h"
#include "devicefs/device_fs.h"
#include "ftp/ftp_fs.h"
#include "localfs/local_fs.h"
#include "operations/transfer_run.h"
#include "os/device_folders.h"
#include "router/router.h"
#include "s3/s3_fs.h"
#include "support/http_peer.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "transfer/across.h"
#include "transfer/write_journal.h"
#include "ftp/vsftpd_peer.h"
#include "vfs/forwarding_fs.h"
#include "vfs/walk.h"
#include "vfs_testing/mem_fs.h"

namespace commands::transfers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using operations::ConflictChoice;
using operations::TransferPolicy;

/// An archive stand-in: members held in memory, measured as the test says (a walk of an archive read in
/// part, or of members that would expand far beyond their archive).
class ArchiveStandIn final : public vfs_testing::MemoryBackedFs {
 public:
  vfs::FolderSize measure;
  vfs::FolderSize walk(const std::string&, runtime::WorkerPool&, std::stop_token) override { return measure; }
};

/// The local disk with a known free space, so that a test can overfill it without writing.
class SmallDisk final : public vfs::ForwardingFs {
 public:
  using vfs::ForwardingFs::ForwardingFs;
  std::optional<vfs::SpaceUsage> space_usage(const std::string&) override { return vfs::SpaceUsage{1 << 20, 1 << 10}; }
};

/// A location counting how often each folder's tree is read through its interface: a listing of the folder
/// itself, or a walk or a record of it or of a folder above it. What the location reads on its way to an
/// answer (a stat that lists the parent, a record made of listings, the listings of a walk) is part of that
/// answer and counts nothing more.
template <class Location>
class ReadCounting : public Location {
 public:
  using Location::Location;

  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override {
    Inside inside(*this);
    if (inside.outermost() && walks_.load() == 0) note(listed_, path);
    return Location::list_dir(path);
  }
  vfs::FolderSize walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) override {
    Inside inside(*this);
    if (inside.outermost()) note(whole_, root);
    walks_.fetch_add(1);
    vfs::FolderSize size = Location::walk(root, pool, std::move(cancel));
    walks_.fetch_sub(1);
    return size;
  }
  base::Result<std::vector<vfs::SourceSnapshot>> snapshot_sources(const std::string& path) override {
    Inside inside(*this);
    if (inside.outermost()) note(whole_, path);
    return Location::snapshot_sources(path);
  }
  base::Result<vfs::FileMeta> stat(const std::string& path) override {
    Inside inside(*this);
    return Location::stat(path);
  }
  base::Result<std::optional<vfs::FileMeta>> try_stat(const std::string& path) override {
    Inside inside(*this);
    return Location::try_stat(path);
  }

  /// How many times the tree at the location path `folder` was read.
  int reads_of(const std::string& folder) {
    std::lock_guard lock(mutex_);
    int reads = listed_.contains(folder) ? listed_.at(folder) : 0;
    for (const auto& [root, count] : whole_) {
      if (root == folder || folder.starts_with(root + "/")) reads += count;
    }
    return reads;
  }

 private:
  /// Marks the calling thread as inside a call of this location while it lives.
  class Inside {
   public:
    explicit Inside(const ReadCounting&) { ++depth; }
    ~Inside() { --depth; }
    bool outermost() const { return depth == 1; }

   private:
    static inline thread_local int depth = 0;
  };

  void note(std::map<std::string, int>& counts, std::string path) {
    // A folder's path may end in "/" where the location names folders so.
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    std::lock_guard lock(mutex_);
    ++counts[path];
  }

  std::atomic<int> walks_{0};
  std::mutex mutex_;
  std::map<std::string, int> listed_;
  std::map<std::string, int> whole_;
};

using LocalReads = ReadCounting<vfs::ForwardingFs>;

/// The FTP location counting its reads: a copy run reads it as it is, so that every read is counted.
class FtpReads final : public ReadCounting<ftp::FtpFs> {
 public:
  explicit FtpReads(std::shared_ptr<ftp::FtpLocationState> state) : ReadCounting<ftp::FtpFs>(std::move(state)) {}
  std::shared_ptr<vfs::Vfs> for_copy_run(std::stop_token) override { return shared_from_this(); }
};

/// The S3 location counting its reads, read by a copy run as it is, so that every read is counted.
class S3Reads final : public ReadCounting<s3::S3Fs> {
 public:
  using ReadCounting<s3::S3Fs>::ReadCounting;
  std::shared_ptr<vfs::Vfs> for_copy_run(std::stop_token) override { return shared_from_this(); }
};

class TransferRunTest : public ::testing::Test {
 protected:
  TransferRunTest() {
    temp.write("src/a.txt", "alpha");
    temp.write("src/b.txt", "beta");
    temp.write("src/m/x", "x");
    fs::create_directories(temp.path() / "dst");
    fs::create_directories(devices.path() / "Phone" / "Card");
    archive->memory->put_file("/one.txt", "one");
    archive->memory->put_file("/two.txt", "two");
    router::RouterParts parts;
    parts.open_archive = [this](const std::string&) -> base::Result<std::shared_ptr<vfs::Vfs>> { return archive; };
    parts.local = std::make_shared<SmallDisk>(reads);
    parts.devices =
        std::make_shared<devicefs::DeviceFs>(std::make_shared<os::FolderDeviceShell>(devices.str()), pool);
    parts.copy_across = transfer::copy_across_hook(pool);
    parts.copy_across_recorded = transfer::copy_across_recorded_hook(pool);
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  }

  std::string local(const std::string& relative) const { return "local://" + temp.str() + "/" + relative; }
  /// The location of an item in the storage "Card" of the device fake "Phone".
  static std::string on_card(const std::vector<std::string>& names) {
    std::vector<std::string> path{"Card"};
    path.insert(path.end(), names.begin(), names.end());
    return location::device_location_of(os::device_parsing_name(os::FolderDeviceShell::root_of("Phone"), path));
  }

  Outcome<TransferResult> run(TransferPolicy policy, const std::vector<std::string>& sources, bool is_move = false,
                                    const std::string& op_id = "op", std::string destination = "") {
    const operations::TransferServices services =
        transfer_services(backend, &operations, &history, [](std::string_view, std::string) { return true; }, pool);
    return run_transfer_command(policy, services, op_id, sources, destination.empty() ? local("dst") : destination,
                                is_move);
  }

  operations::OperationRecord record(const std::string& id = "op") { return history.find(id).value().value(); }

  std::vector<operations::UndoRecord> undo() {
    auto held = backend->undo.lock.lock();
    return {backend->undo.records.begin(), backend->undo.records.end()};
  }

  /// The location of `inner` in the archive stand-in.
  std::string member(const std::string& inner) const { return "zip://" + temp.str() + "/x.tar.gz::" + inner; }

  runtime::ElasticPool pool;
  testing_support::TempDir temp;
  testing_support::TempDir devices;
  std::shared_ptr<LocalReads> reads = std::make_shared<LocalReads>(std::make_shared<localfs::LocalFs>(pool));
  std::shared_ptr<ArchiveStandIn> archive = std::make_shared<ArchiveStandIn>();
  std::shared_ptr<state::Backend> backend;
  operations::ActiveOperations operations;
  operations::OperationHistory history;
};

TEST_F(TransferRunTest, LabelsAndTheUndoRecord) {
  auto one = run(TransferPolicy{ConflictChoice::error}, {local("src/a.txt")});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->names, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(record().label, "Copying \u201Ca.txt\u201D");
  EXPECT_EQ(record().status, operations::OperationStatus::complete);
  EXPECT_TRUE(record().finished);
  ASSERT_EQ(undo().size(), 1u);
  EXPECT_EQ(undo().back().label, "Copy 1 item");

  ASSERT_TRUE(run(TransferPolicy{ConflictChoice::error}, {}, false, "none"));
  EXPECT_EQ(record("none").label, "Copying 0 items");
  EXPECT_EQ(record("none").status, operations::OperationStatus::complete);
  EXPECT_EQ(undo().size(), 1u) << "nothing to undo records nothing";

  ASSERT_TRUE(run(TransferPolicy{ConflictChoice::error}, {local("src/a.txt"), local("src/b.txt")}, true, "move",
                  local("src/m")));
  EXPECT_EQ(record("move").label, "Moving 2 items");
  EXPECT_EQ(undo().back().label, "Move 2 items");
  EXPECT_EQ(operations::item_count_text(0), "0 items");
}

TEST_F(TransferRunTest, ACopyWhoseJournalNoteCannotBeWrittenFailsBeforeItsFirstByte) {
  // The journal folder's place is taken by a file.
  temp.write("data/transfers", "");
  backend->write_journal = std::make_shared<transfer::WriteJournal>(temp.str() + "/data/transfers");
  auto refused = run(TransferPolicy{ConflictChoice::error}, {local("src/a.txt")});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, ::testing::StartsWith(temp.str() + "/data/transfers: "));
  EXPECT_TRUE(fs::is_empty(temp.path() / "dst"));
  EXPECT_TRUE(undo().empty());

  // Where the journal can be written, the run notes its destination while it runs and goes on.
  backend->write_journal = std::make_shared<transfer::WriteJournal>(temp.str() + "/journal");
  ASSERT_TRUE(run(TransferPolicy{ConflictChoice::error}, {local("src/a.txt")}));
  EXPECT_EQ(testing_support::read_file(temp.path() / "dst/a.txt"), "alpha");
}

TEST_F(TransferRunTest, AReadOnlyDestinationIsRefusedWithNothingWritten) {
  // Each is read-only by the rule of its kind of location, whatever its backend would take: an archive's
  // members, and a device above its storages.
  const std::string phone = location::device_location_of(
      os::device_parsing_name(os::FolderDeviceShell::root_of("Phone"), std::vector<std::string>{}));
  for (const std::string& destination : {member("/"), phone}) {
    SCOPED_TRACE(destination);
    auto refused = run(TransferPolicy{ConflictChoice::error}, {local("src/a.txt")}, false, destination, destination);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->errors, std::vector<std::string>{"this destination is read-only"});
    EXPECT_EQ(record(destination).status, operations::OperationStatus::failed);
    EXPECT_EQ(record(destination).error_kinds,
              std::vector<std::optional<base::ErrorKind>>{base::ErrorKind::permission});
  }
  EXPECT_FALSE(archive->memory->exists("/a.txt"));
  EXPECT_FALSE(fs::exists(devices.path() / "Phone/a.txt"));
}

TEST_F(TransferRunTest, CancelWhileQueued) {
  std::optional<runtime::FifoLock::Guard> busy(backend->write_slot.lock());
  auto running = std::async(std::launch::async, [&] {
    return run(TransferPolicy{ConflictChoice::error}, {local("src/a.txt"), local("src/b.txt")});
  });
  EXPECT_TRUE(testing_support::eventually([&] { return history.find("op").value(); }));
  ASSERT_EQ(record().status, operations::OperationStatus::queued);
  operations.find("op")->cancel();
  auto result = running.get();
  busy.reset();
  ASSERT_TRUE(result);
  EXPECT_EQ(record().status, operations::OperationStatus::cancelled);
  EXPECT_EQ(record().failed, (std::vector<std::string>{local("src/a.txt"), local("src/b.txt")}));
  EXPECT_EQ(record().errors, std::vector<std::string>{"Operation cancelled"});
  // The answer tells the cancel as a note of its own kind, not as a failure.
  EXPECT_TRUE(result->errors.empty());
  EXPECT_EQ(result->notes, (std::vector<OutcomeNote>{{NoteKind::cancelled, "Operation cancelled"}}));
  EXPECT_FALSE(fs::exists(temp.path() / "dst/a.txt"));
  EXPECT_EQ(operations.find("op"), nullptr) << "the registration ended";
}

TEST_F(TransferRunTest, StatusRules) {
  // A source gone before the run starts.
  ASSERT_TRUE(run(TransferPolicy{ConflictChoice::error}, {local("src/gone")}, false, "gone"));
  // The history names the source as a path, as the person reads it; a retry takes up its location.
  EXPECT_EQ(record("gone").errors, std::vector<std::string>{temp.str() + "/src/gone is no longer available"});
  EXPECT_EQ(record("gone").status, operations::OperationStatus::failed);
  EXPECT_EQ(record("gone").failed, std::vector<std::string>{local("src/gone")});

  // A warning alone: completed with warnings.
  temp.write("dst/m/x", "kept");
  auto merged = run(TransferPolicy{ConflictChoice::merge}, {local("src/m")}, false, "merge");
  ASSERT_TRUE(merged);
  EXPECT_TRUE(merged->errors.empty()) << "a merge that kept the colliding entry failed nothing";
  EXPECT_EQ(merged->notes,
            (std::vector<OutcomeNote>{{NoteKind::merge_preserved, "Merge preserved 1 colliding entries. "}}));
  EXPECT_EQ(record("merge").status, operations::OperationStatus::completed_with_warnings);
  EXPECT_EQ(record("merge").errors, std::vector<std::string>{"Merge preserved 1 colliding entries. "});
  EXPECT_TRUE(record("merge").failed.empty());

  // A move whose only source is skipped: complete, the source kept for a retry.
  temp.write("dst/a.txt", "taken");
  ASSERT_TRUE(run(TransferPolicy{ConflictChoice::skip}, {local("src/a.txt")}, true, "skipped"));
  EXPECT_EQ(record("skipped").status, operations::OperationStatus::complete);
  EXPECT_EQ(record("skipped").skipped, 1u);
  EXPECT_EQ(record("skipped").failed, std::vector<std::string>{local("src/a.txt")});
}

TEST_F(TransferRunTest, CopyingOutOfAnArchiveReadInPartSaysSoOnce) {
  archive->measure = vfs::FolderSize{.bytes = 3, .files = 1, .dirs = 0, .partial = true};
  auto copied = run(TransferPolicy{ConflictChoice::error}, {member("/one.txt"), member("/two.txt")}, false, "part");
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_THAT(copied->names, ::testing::ElementsAre("one.txt", "two.txt"));
  EXPECT_EQ(copied->errors, std::vector<std::string>{operations::partly_read_message(member("/"))});
  EXPECT_EQ(record("part").status, operations::OperationStatus::completed_with_warnings);
}

TEST_F(TransferRunTest, AnArchiveCopyThatCannotFitIsRefusedBeforeWriting) {
  // Each of the two members measures 2^62 bytes.
  archive->measure = vfs::FolderSize{.bytes = std::uint64_t{1} << 62, .files = 2'000, .dirs = 0, .partial = false};
  auto refused = run(TransferPolicy{ConflictChoice::error}, {member("/one.txt"), member("/two.txt")}, false, "bomb");
  ASSERT_TRUE(refused) << refused.error().message;
  ASSERT_EQ(refused->errors.size(), 1u);
  EXPECT_EQ(refused->errors[0], std::string("Not enough free space in " + local("dst") +
                                                        ": the archive members take 9223372036854775808 bytes, "
                                                        "1024 bytes are free"));
  EXPECT_EQ(refused->failed, (std::vector<std::string>{member("/one.txt"), member("/two.txt")}));
  EXPECT_TRUE(fs::is_empty(temp.path() / "dst"));
  EXPECT_EQ(record("bomb").status, operations::OperationStatus::failed);
  EXPECT_TRUE(undo().empty());

  // What fits is copied.
  archive->measure.bytes = 6;
  auto fits = run(TransferPolicy{ConflictChoice::error}, {member("/one.txt"), member("/two.txt")}, false, "fits");
  ASSERT_TRUE(fits);
  EXPECT_TRUE(fits->errors.empty());
  EXPECT_TRUE(fs::exists(temp.path() / "dst/two.txt"));
}

TEST_F(TransferRunTest, PerPathChoicesAndTheStreamReview) {
  temp.write("dst/a.txt", "taken");
  temp.write("dst/b.txt", "taken");
  operations::PolicyEntries entries;
  entries.default_choice = ConflictChoice::error;
  entries.choices = {{local("src/a.txt"), ConflictChoice::skip}, {"a.txt", ConflictChoice::keep_both},
                     {"b.txt", ConflictChoice::keep_both}};
  auto chosen = run(TransferPolicy{entries}, {local("src/a.txt"), local("src/b.txt")}, false, "chosen");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->names, std::vector<std::string>{"b (copy).txt"});
  EXPECT_EQ(record("chosen").skipped, 1u);

  entries.stream_review = operations::StreamReview{local("dst"), {{local("src/a.txt"), operations::StreamChoice::skip}}};
  entries.choices.clear();
  entries.default_choice = ConflictChoice::keep_both;
  auto reviewed = run(TransferPolicy{entries}, {local("src/a.txt"), local("src/b.txt")}, false, "reviewed");
  ASSERT_TRUE(reviewed);
  EXPECT_EQ(reviewed->names, std::vector<std::string>{"b (copy 2).txt"});
  EXPECT_EQ(record("reviewed").skipped, 1u);
  EXPECT_TRUE(record("reviewed").failed.empty());
  EXPECT_TRUE(record("reviewed").errors.empty());

  for (auto [is_move, destination] : {std::pair{true, local("dst")}, std::pair{false, local("src")}}) {
    auto refused = run(TransferPolicy{entries}, {local("src/b.txt")}, is_move, "refused", destination);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, operations::kReviewChanged);
    EXPECT_FALSE(history.find("refused").value());
  }
}

TEST_F(TransferRunTest, ACopyIntoAnotherLocationReadsItsSourceTreeTwice) {
  const std::map<std::string, std::string> tree{{"t/a/1", "one"}, {"t/a/b/2", "two"}, {"t/c/3", "three"}};
  testing_support::S3Peer s3_peer(PLOVIK_PEERS_DIR);
  ftp_testing::VsftpdPeer ftp_peer;
  ASSERT_TRUE(ftp_peer.started()) << ftp_peer.failure();
  for (const auto& [path, data] : tree) {
    temp.write("src/" + path, data);
    s3_peer.put(path, data);
    const fs::path served = fs::path(ftp_peer.served_folder()) / "pub" / path;
    fs::create_directories(served.parent_path());
    std::ofstream(served) << data;
  }
  auto s3 = std::make_shared<S3Reads>(s3::peer_bucket(s3_peer), pool);
  const std::string s3_id(64, 'b');
  ASSERT_TRUE(backend->router->s3_sessions().exchange(s3_id, s3));
  auto tls = ftp::protocol::tls_client_config();
  ASSERT_TRUE(tls);
  auto ftp_server = ftp::connect(ftp_peer.credentials("plain"), std::make_shared<ftp::protocol::Connector>(*tls), pool);
  ASSERT_TRUE(ftp_server) << ftp_server.error().message;
  auto ftp = std::make_shared<FtpReads>((*ftp_server)->state());
  const std::string ftp_id(64, 'c');
  ASSERT_TRUE(backend->router->ftp_sessions().exchange(ftp_id, ftp));

  struct Row {
    std::string name;
    std::string source;                               ///< the tree t
    std::string destination;                          ///< a folder of another location
    fs::path copied;                                  ///< where t arrives on the disk
    std::function<int(const std::string&)> reads_of;  ///< of a folder of t, by its path relative to t's folder
  };
  fs::create_directories(temp.path() / "dst/s3");
  fs::create_directories(temp.path() / "dst/ftp");
  const std::vector<Row> rows{
      {"local", local("src/t"), on_card({}), devices.path() / "Phone/Card/t",
       [&](const std::string& folder) { return reads->reads_of(temp.str() + "/src/" + folder); }},
      // A folder of S3 is named as its listing names it, with a "/" at the end.
      {"s3", "s3://" + s3_id + "/t/", local("dst/s3"), temp.path() / "dst/s3/t",
       [&](const std::string& folder) { return s3->reads_of("/" + folder); }},
      {"ftp", "ftp://" + ftp_id + "/pub/t", local("dst/ftp"), temp.path() / "dst/ftp/t",
       [&](const std::string& folder) { return ftp->reads_of("/pub/" + folder); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto copied = run(TransferPolicy{ConflictChoice::error}, {row.source}, false, row.name, row.destination);
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_TRUE(copied->errors.empty()) << copied->errors.front();
    EXPECT_EQ(copied->names, std::vector<std::string>{"t"});
    for (const auto& [path, data] : tree) EXPECT_EQ(testing_support::read_file(row.copied / path.substr(2)), data);
    EXPECT_EQ(record(row.name).status, operations::OperationStatus::complete);
    // Its record, then the copy that reads by it; no walk that only measures.
    for (const std::string folder : {"t", "t/a", "t/a/b", "t/c"}) EXPECT_EQ(row.reads_of(folder), 2) << folder;
  }

  // Within one location the copy is the location's own, measured by a walk first.
  ASSERT_TRUE(run(TransferPolicy{ConflictChoice::error}, {local("src/m")}, false, "within"));
  EXPECT_EQ(testing_support::read_file(temp.path() / "dst/m/x"), "x");
  EXPECT_EQ(reads->reads_of(temp.str() + "/src/m"), 1) << "a measuring walk; no record, the local copy lists nothing";
}

/// The S3 requests of the peer's log from entry `from` on, counted by "METHOD what": a listing of one folder
/// as "LIST {prefix}", of the whole tree below a prefix as "TREE {prefix}", an object request as "METHOD {key}".
std::map<std::string, int> s3_asked_since(testing_support::S3Peer& peer, std::size_t from) {
  std::map<std::string, int> asked;
  const nlohmann::json log = peer.log();
  for (std::size_t index = from; index < log.size(); ++index) {
    const std::string method = log[index]["method"];
    const std::string path = log[index]["path"];
    const std::string query = log[index].value("query", "");
    const std::string key = path.substr(path.find('/', 1) + 1);
    if (method == "GET" && query.find("list-type=2") != std::string::npos) {
      const std::size_t at = query.find("prefix=");
      std::string prefix = at == std::string::npos ? "" : query.substr(at + 7, query.find('&', at) - at - 7);
      for (std::size_t slash; (slash = prefix.find("%2F")) != std::string::npos;) prefix.replace(slash, 3, "/");
      ++asked[(query.find("delimiter=") == std::string::npos ? "TREE " : "LIST ") + prefix];
    } else {
      ++asked[method + " " + key];
    }
  }
  return asked;
}

// Every operation of an S3 bucket is a request; the run asks only what it does not know yet: one object is
// its folder listed, the download and the check that the folder did not change, and each folder of a tree
// is listed at most twice, its objects never asked one by one. The record of a tree is one listing of the
// whole tree below its prefix.
TEST_F(TransferRunTest, ACopyFromS3ListsEachFolderAtMostTwice) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  const std::map<std::string, std::string> tree{
      {"one/f.txt", "file"}, {"t/1", "one"}, {"t/a/2", "two"}, {"t/a/3", "three"}, {"t/a/b/4", "four"}};
  for (const auto& [key, data] : tree) peer.put(key, data);
  const std::string id(64, 'b');
  ASSERT_TRUE(backend->router->s3_sessions().exchange(id, std::make_shared<s3::S3Fs>(s3::peer_bucket(peer), pool)));

  const std::size_t before_file = peer.log().size();
  auto file = run(TransferPolicy{ConflictChoice::error}, {"s3://" + id + "/one/f.txt"}, false, "file");
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_TRUE(file->errors.empty()) << file->errors.front();
  EXPECT_EQ(testing_support::read_file(temp.path() / "dst/f.txt"), "file");
  EXPECT_EQ(s3_asked_since(peer, before_file), (std::map<std::string, int>{{"LIST one/", 2}, {"GET one/f.txt", 1}}))
      << "its folder listed, the download, the check";

  fs::create_directories(temp.path() / "dst/tree");
  const std::size_t before_tree = peer.log().size();
  auto copied = run(TransferPolicy{ConflictChoice::error}, {"s3://" + id + "/t/"}, false, "tree", local("dst/tree"));
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_TRUE(copied->errors.empty()) << copied->errors.front();
  for (const auto& [key, data] : tree) {
    if (key.starts_with("t/")) {
      EXPECT_EQ(testing_support::read_file(temp.path() / "dst/tree" / key), data) << key;
    }
  }
  std::map<std::string, int> listings;
  for (const auto& [request, count] : s3_asked_since(peer, before_tree)) {
    if (request.starts_with("GET ")) {
      EXPECT_EQ(count, 1) << request;
      EXPECT_TRUE(tree.contains(request.substr(4))) << request;
    } else if (request.starts_with("TREE ")) {
      EXPECT_EQ(request, "TREE t/");
      EXPECT_EQ(count, 1) << request;
    } else {
      ASSERT_TRUE(request.starts_with("LIST ")) << request << " asked " << count;
      listings[request.substr(5)] = count;
    }
  }
  for (const std::string folder : {"", "t/", "t/a/", "t/a/b/"}) {
    EXPECT_GE(listings[folder], 1) << folder;
    EXPECT_LE(listings[folder], 2) << folder;
  }
  EXPECT_EQ(listings.size(), 4u);
}

// What the run shares is only what it listed: an object another client writes after the run listed it is
// refused, and nothing stays under its name.
TEST_F(TransferRunTest, AnS3ObjectChangedAfterItsListingIsRefusedAndLeavesNothing) {
  testing_support::S3Peer peer(PLOVIK_PEERS_DIR);
  peer.put("one/f.txt", "file");
  const std::string id(64, 'b');
  ASSERT_TRUE(backend->router->s3_sessions().exchange(id, std::make_shared<s3::S3Fs>(s3::peer_bucket(peer), pool)));
  peer.fault({{"method", "GET"}, {"key", "one/f.txt"}, {"times", 1},
              {"before", nlohmann::json::array({{{"put", "one/f.txt"}, {"data", "changed"}}})}});
  auto copied = run(TransferPolicy{ConflictChoice::error}, {"s3://" + id + "/one/f.txt"}, false, "changed");
  ASSERT_TRUE(copied) << copied.error().message;
  ASSERT_EQ(copied->errors.size(), 1u);
  EXPECT_EQ(copied->errors.front(), "S3: HTTP 412 (PreconditionFailed): Destination already exists or the object "
                                    "changed. No overwrite was attempted.");
  EXPECT_EQ(record("changed").status, operations::OperationStatus::failed);
  EXPECT_TRUE(fs::is_empty(temp.path() / "dst"));
}

TEST(OperationHistoryGrowthTest, UnfinishedRecordsAreNeverEvicted) {
  operations::OperationHistory history;
  for (int i = 0; i < 101; ++i) {
    operations::OperationRecord record;
    record.id = "r" + std::to_string(i);
    ASSERT_TRUE(history.append(std::move(record)));
  }
  auto all = history.newest_first();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 101u);
  EXPECT_EQ(all->front().id, "r100");
}

}  // namespace
}  // namespace commands::transfers

namespace commands::transfers {
namespace {

/// What the scripted FTP server (tests/ftp/list_options_server.py) was asked from entry `from` of its log on:
/// the logins, and the listings of each folder (the folder its session entered last before the LIST).
struct ServerAsked {
  int logins = 0;
  int listings = 0;
  std::map<std::string, int> listings_of;
};

/// The scripted FTP server, its log read while it may be writing a line: only whole lines count.
class ScriptedFtpServer : public testing_support::PythonHttpPeer {
 public:
  explicit ScriptedFtpServer(const std::string& served)
      : PythonHttpPeer(std::string(PLOVIK_PEERS_DIR) + "/../ftp/list_options_server.py", {served, "follow"}) {}

  std::vector<nlohmann::json> log() const {
    std::vector<nlohmann::json> lines;
    const std::string text = testing_support::read_file(dir_.path() / "requests.log");
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    }
    return lines;
  }
};

ServerAsked asked_since(const ScriptedFtpServer& server, std::size_t from) {
  ServerAsked asked;
  std::map<int, std::string> folder_of;
  const std::vector<nlohmann::json> log = server.log();
  for (std::size_t index = from; index < log.size(); ++index) {
    const std::string command = log[index]["command"];
    const int session = log[index]["session"];
    if (command == "USER") ++asked.logins;
    if (command == "CWD") folder_of[session] = log[index]["argument"];
    if (command == "LIST") {
      ++asked.listings;
      ++asked.listings_of[folder_of[session]];
    }
  }
  return asked;
}

/// The run tests against a server without MLSD (no identity facts) that logs every command and lists a
/// link as what it leads to, its files under `served`, reached as "ftp://{id}/".
class ServerCopyTest : public TransferRunTest {
 protected:
  ServerCopyTest() : server(served.str()) {}

  void SetUp() override {
    ASSERT_GT(server.port(), 0);
    ftp::Credentials credentials;
    credentials.connection.host = "127.0.0.1";
    credentials.connection.port = static_cast<std::uint16_t>(server.port());
    credentials.connection.username = "user";
    credentials.connection.security = "plain";
    credentials.password = secrets::SecretText(std::string_view("password"));
    auto tls = ftp::protocol::tls_client_config();
    ASSERT_TRUE(tls);
    auto location = ftp::connect(credentials, std::make_shared<ftp::protocol::Connector>(*tls), pool);
    ASSERT_TRUE(location) << location.error().message;
    ASSERT_TRUE(backend->router->ftp_sessions().exchange(id, *location));
  }

  std::string on_server(const std::string& path) const { return "ftp://" + id + "/" + path; }
  std::size_t logged() const { return server.log().size(); }

  testing_support::TempDir served;
  ScriptedFtpServer server;
  const std::string id = std::string(64, 'd');
};

// Every operation of the location logs in anew; the run asks it only what it does not know yet: one file is
// its folder listed, the download and the check that it did not change, and each folder of a tree is listed
// at most twice (its plan, and its check after a download), whatever its depth.
TEST_F(ServerCopyTest, ACopyFromTheServerListsEachFolderAtMostTwice) {
  const std::map<std::string, std::string> tree{
      {"one/f.txt", "file"}, {"t/1", "one"}, {"t/a/2", "two"}, {"t/a/3", "three"}, {"t/a/b/4", "four"},
      {"t/a/b/c/5", "five"}, {"t/d/6", "six"}};
  for (const auto& [path, data] : tree) served.write("pub/" + path, data);

  const std::size_t before_file = logged();
  auto file = run(TransferPolicy{ConflictChoice::error}, {on_server("pub/one/f.txt")}, false, "file");
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_TRUE(file->errors.empty()) << file->errors.front();
  EXPECT_EQ(testing_support::read_file(temp.path() / "dst/f.txt"), "file");
  const ServerAsked for_file = asked_since(server, before_file);
  EXPECT_LE(for_file.logins, 3) << "its folder listed, the download, the check";
  EXPECT_EQ(for_file.listings_of, (std::map<std::string, int>{{"/pub/one", 2}}));

  const std::size_t before_tree = logged();
  auto copied = run(TransferPolicy{ConflictChoice::error}, {on_server("pub/t")}, false, "tree");
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_TRUE(copied->errors.empty()) << copied->errors.front();
  for (const auto& [path, data] : tree) {
    if (path.starts_with("t/")) {
      EXPECT_EQ(testing_support::read_file(temp.path() / "dst" / path), data) << path;
    }
  }
  ServerAsked for_tree = asked_since(server, before_tree);
  for (const std::string folder : {"/pub", "/pub/t", "/pub/t/a", "/pub/t/a/b", "/pub/t/a/b/c", "/pub/t/d"}) {
    EXPECT_GE(for_tree.listings_of[folder], 1) << folder;
    EXPECT_LE(for_tree.listings_of[folder], 2) << folder;
  }
  EXPECT_EQ(for_tree.listings_of.size(), 6u);
  EXPECT_EQ(record("tree").status, operations::OperationStatus::complete);
}

// A server folder that lists itself, without identities to tell it: the run walks it once down to the path
// bound and ends the copy with kind `limit`; a cancel ends the walk before the next listing.
TEST_F(ServerCopyTest, ASelfListingFolderEndsAtTheBoundOnceAndAtACancel) {
  served.write("pub/loop/f", "x");
  fs::create_directory_symlink(".", served.path() / "pub/loop/self");

  const std::size_t before = logged();
  auto ended = run(TransferPolicy{ConflictChoice::error}, {on_server("pub/loop")}, false, "bound");
  ASSERT_TRUE(ended) << ended.error().message;
  ASSERT_EQ(ended->errors.size(), 1u);
  EXPECT_THAT(ended->errors.front(), testing::StartsWith("Stopped at /pub/loop/self/self/"));
  EXPECT_EQ(ended->error_kinds, (std::vector<std::optional<base::ErrorKind>>{base::ErrorKind::limit}));
  EXPECT_EQ(record("bound").status, operations::OperationStatus::failed);
  EXPECT_FALSE(fs::exists(temp.path() / "dst/loop"));
  // One walk: a listing of each depth of "/pub/loop/self/self/…" up to the bound, and of "/pub".
  const std::size_t depths = (vfs::walk::kWalkPathBound - std::string("/pub/loop").size()) / 5 + 1;
  EXPECT_LE(asked_since(server, before).listings, static_cast<int>(depths) + 2);

  const std::size_t before_cancel = logged();
  auto running = std::async(std::launch::async, [&] {
    return run(TransferPolicy{ConflictChoice::error}, {on_server("pub/loop")}, false, "cancel");
  });
  ASSERT_TRUE(testing_support::eventually([&] { return asked_since(server, before_cancel).listings >= 20; }));
  operations.find("cancel")->cancel();
  const int at_cancel = asked_since(server, before_cancel).listings;
  auto cancelled = running.get();
  ASSERT_TRUE(cancelled) << cancelled.error().message;
  EXPECT_LE(asked_since(server, before_cancel).listings - at_cancel, 1) << "listed on after the cancel";
  EXPECT_EQ(record("cancel").status, operations::OperationStatus::cancelled);
  EXPECT_FALSE(fs::exists(temp.path() / "dst/loop"));
}

}  // namespace
}  // namespace commands::transfers
