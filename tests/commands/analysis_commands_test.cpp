/*
 * Runs the folder comparison, sync, retry, usage and duplicate report, mostly as JSON calls
 * through the command table, and checks the answers against the disk and against rsync, du, df and
 * fdupes. A comparison yields an id and rows; a sync names that id with row indexes, and the first
 * attempt uses the id up, even when it is refused. A sync that copies something leaves an
 * operation record and an undo record, and a retry starts from the failed rows in the operation
 * record. The fixture holds the backend, the history and the running operations that the commands
 * work on, so tests can read them directly. Its `rejected` flag describes the latest call, so it
 * has to be read before the next one.
 */
#include "commands/analysis_commands.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/control.h"
#include "commands/table.h"
#include "harness.h"
#include "localfs/local_fs.h"
#include "localfs/recycle_bin.h"
#include "os/copy_engine.h"
#include "router/router.h"
#include "state/undo_history.h"
#include "support/command_output.h"
#include "support/comparison_answer.h"
#include "support/ipc_recording.h"
#include "support/read_gate.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"
#include "support/write_limit.h"

namespace commands {
namespace {

namespace fs = std::filesystem;
using commands_testing::Harness;

/// Two local folders "src" and "dst", a private trash, and the program's command table.
class AnalysisCommandsTest : public ::testing::Test {
 protected:
  AnalysisCommandsTest() {
    fs::create_directories(temp.path() / "src");
    fs::create_directories(temp.path() / "dst");
    backend = commands_testing::local_backend(pool, temp.str() + "/data/Trash");
    backend->ui.emplace();
    // Work handed to this callback runs at once on the calling thread, so it is finished when the
    // callback returns.
    harness = std::make_unique<Harness>(command_table([](std::function<void()> work) { work(); }, pool),
                                        [this](StateRegistry& states) {
                                          // The registry gets the same shared objects that the
                                          // fixture keeps, which is how a test sees the records a
                                          // command wrote. The event sink accepts each event and
                                          // drops it.
                                          states.manage(backend);
                                          states.manage(active_operations);
                                          states.manage(history);
                                          states.manage(std::make_shared<operations::EventSink>(operations::EventSink{
                                              [](std::string_view, std::string) { return true; }}));
                                        });
  }

  /// The newest record of the operation history.
  operations::OperationRecord newest_record() const {
    // An empty or unreadable history fails the test and gives a default record, so the caller's
    // checks can still run without touching a missing element.
    auto records = history->newest_first();
    EXPECT_TRUE(records.has_value() && !records->empty());
    return records && !records->empty() ? records->front() : operations::OperationRecord{};
  }
  fs::path at(const std::string& relative) const { return temp.path() / relative; }
  // Creates missing parent folders and replaces any earlier content. The stream is a temporary, so
  // the file is closed when the statement ends.
  void write(const std::string& relative, const std::string& text) {
    fs::create_directories(at(relative).parent_path());
    std::ofstream(at(relative)) << text;
  }
  std::string read(const std::string& relative) const {
    // A file that cannot be opened reads as empty text without failing the test, so an expected
    // non-empty content is what reveals its absence.
    std::ifstream in(at(relative));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  /// Sets the modification time of a file or, not following it, a link, in whole seconds.
  void set_time(const std::string& relative, long seconds) {
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    // A failed assertion leaves this helper but not the calling test, which goes on with the old
    // time.
    ASSERT_EQ(::lutimes(at(relative).c_str(), times), 0) << relative;
  }
  // An empty body is read as JSON null, and a body that is not JSON gives a discarded value
  // instead of an exception. Each call overwrites `rejected`.
  nlohmann::json call(std::string_view name, const nlohmann::json& arguments) {
    auto outcome = harness->invoke(name, arguments.dump());
    rejected = outcome.answer.kind == AnswerKind::rejection;
    return nlohmann::json::parse(outcome.answer.body.empty() ? "null" : outcome.answer.body, nullptr, false);
  }
  // The folder names are joined to the temporary folder without being normalised, so "src/../src"
  // reaches the command in that spelling.
  nlohmann::json compare(bool verify, const std::string& source = "src", const std::string& destination = "dst") {
    return testing_support::expanded_comparison(call("compare_folders", {{"source", at(source).string()},
                                                                         {"destination", at(destination).string()},
                                                                         {"verify", verify},
                                                                         {"opId", "compare-op"}}));
  }
  // Turns names into row indexes in the order given, so a test can select a child ahead of its
  // folder. The names must come from this same comparison, as an index means nothing in another
  // one.
  nlohmann::json apply(const nlohmann::json& comparison, const std::vector<std::string>& relatives,
                       const std::string& op_id = "apply-op") {
    std::vector<std::size_t> selected;
    for (const std::string& relative : relatives) selected.push_back(index_of(comparison, relative));
    return call("apply_comparison", {{"id", comparison["id"]}, {"selected", selected}, {"opId", op_id}});
  }
  /// The source location of each row named, as the comparison listed it.
  static std::vector<std::string> source_paths(const nlohmann::json& comparison,
                                               const std::vector<std::string>& relatives) {
    std::vector<std::string> paths;
    for (const std::string& relative : relatives) {
      paths.push_back(comparison["rows"][index_of(comparison, relative)]["source"]["path"]);
    }
    return paths;
  }
  /// Every entry below `relative` by its path there: a file's content, "/" for a folder.
  std::map<std::string, std::string> tree_of(const std::string& relative) const {
    // A map sorts by path, so two trees compare equal whatever order the disk lists them in. Times
    // are not part of it: equal maps mean equal names and contents.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(at(relative))) {
      const std::string inner = fs::relative(entry.path(), at(relative)).string();
      entries[inner] = entry.is_directory() ? "/" : read(relative + "/" + inner);
    }
    return entries;
  }
  // For a name without a row the test fails and the result is the row count, one past the last
  // valid index.
  static std::size_t index_of(const nlohmann::json& comparison, const std::string& relative) {
    for (std::size_t index = 0; index < comparison["rows"].size(); ++index) {
      if (comparison["rows"][index]["relative"] == relative) return index;
    }
    ADD_FAILURE() << relative << " is not a row";
    return comparison["rows"].size();
  }
  /// The relative text and status of every row that is not one of `kept`.
  static std::set<std::string> rows_except(const nlohmann::json& comparison, const std::set<std::string>& kept) {
    std::set<std::string> rows;
    for (const auto& row : comparison["rows"]) {
      // `kept` holds statuses, while the result holds relative paths alone.
      if (!kept.contains(row["status"].get<std::string>())) rows.insert(row["relative"].get<std::string>());
    }
    return rows;
  }
  /// The paths rsync would change, folders' own time changes left out.
  std::set<std::string> rsync_changes(const std::string& options) {
    // The slash after each folder makes rsync compare their contents rather than place "src"
    // inside "dst". With --delete it also lists what exists only in "dst"; the options passed in
    // must include -n, or the trees would really be changed.
    const std::string command = "rsync " + options + " --delete '" + at("src").string() + "/' '" +
                                at("dst").string() + "/'";
    int status = -1;
    const std::string output = testing_support::command_output(command, &status);
    EXPECT_EQ(status, 0) << command << output;
    std::set<std::string> paths;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      // An itemized line has eleven flag characters, a space and a path, so anything under
      // thirteen characters names nothing. A line starting with ".d" is a folder of which only
      // attributes differ.
      if (line.size() < 13 || line.starts_with(".d")) continue;
      // The path starts at the first non-blank after the first blank. In "*deleting   extra.txt"
      // the blank is at 9 and the path at 12; in ">f+++++++++ only.txt" they are at 11 and 12.
      std::string path = line.substr(line.find_first_not_of(' ', line.find(' ')));
      // A link is printed as "other -> one" and a folder as "newdir/"; both are cut back to the
      // bare path that the comparison rows use.
      if (const auto arrow = path.find(" -> "); arrow != std::string::npos) path.resize(arrow);
      if (path.ends_with('/')) path.pop_back();
      paths.insert(path);
    }
    return paths;
  }
  std::size_t undo_records() {
    // The lock is held until the count has been read, as commands can change the records from
    // other threads.
    auto held = backend->undo.lock.lock();
    return backend->undo.records.size();
  }

  // The pool and the temporary folder come first so that they are destroyed last, after the
  // harness and the backend that use them.
  runtime::ElasticPool pool;
  testing_support::TempDir temp;
  std::shared_ptr<state::Backend> backend;
  std::shared_ptr<operations::ActiveOperations> active_operations = std::make_shared<operations::ActiveOperations>();
  std::shared_ptr<operations::OperationHistory> history = std::make_shared<operations::OperationHistory>();
  std::unique_ptr<Harness> harness;
  // Set by call(), so compare(), apply() and retry() change it too.
  bool rejected = false;
};

TEST_F(AnalysisCommandsTest, ComparisonAgreesWithRsync) {
  write("src/only.txt", "only");
  write("src/newdir/inner.txt", "inner");
  write("dst/extra.txt", "extra");
  write("src/same.txt", "same");
  write("dst/same.txt", "same");
  write("src/size.txt", "long");
  write("dst/size.txt", "l");
  write("src/time.txt", "abcd");
  write("dst/time.txt", "abcd");
  // Same size and, further down, the same time, but other bytes: only a comparison of contents can
  // tell this pair apart.
  write("src/bytes.txt", "abcd");
  write("dst/bytes.txt", "wxyz");
  // The two names differ only in letter case and are two separate files here, so each side has a
  // row of its own.
  write("src/Report.txt", "r");
  write("dst/report.txt", "r");
  // One name is a file on one side and a folder on the other, which gives a type conflict and a
  // further row for the folder's child.
  write("src/clash", "file");
  write("dst/clash/x", "inside");
  write("src/dir/a.txt", "a");
  write("dst/dir/a.txt", "a");
  fs::create_symlink("target", at("src/link"));
  fs::create_symlink("target", at("dst/link"));
  fs::create_symlink("one", at("src/other"));
  fs::create_symlink("two", at("dst/other"));
  for (const char* file : {"same.txt", "size.txt", "bytes.txt", "dir/a.txt"}) {
    set_time(std::string("src/") + file, 1'600'000'000);
    set_time(std::string("dst/") + file, 1'600'000'000);
  }
  set_time("src/time.txt", 1'600'000'000);
  // Two seconds apart with equal content, so the plain comparison sees a difference in time alone.
  set_time("dst/time.txt", 1'600'000'002);

  const nlohmann::json plain = compare(false);
  ASSERT_FALSE(rejected) << plain.dump();
  EXPECT_EQ(plain["status"], "complete");
  // Without -c rsync decides by size and time, as the plain comparison does. Rows with the three
  // statuses left out are those that rsync would not touch.
  EXPECT_EQ(rows_except(plain, {"equal", "metadata_equal", "container"}), rsync_changes("-rlni"));
  // The opposite selection: everything without a difference. "bytes.txt" is among them, since its
  // bytes were not read.
  EXPECT_EQ(rows_except(plain, {"missing", "destination_only", "type_conflict", "different"}),
            (std::set<std::string>{"bytes.txt", "dir", "dir/a.txt", "link", "same.txt"}));

  const nlohmann::json verified = compare(true);
  ASSERT_FALSE(rejected) << verified.dump();
  EXPECT_EQ(verified["verified"], true);
  // With -c rsync compares checksums, the counterpart of `verify`, so "bytes.txt" is now a
  // difference on both sides. "metadata_equal" is no longer filtered out: a row with that status
  // would make the sets differ.
  EXPECT_EQ(rows_except(verified, {"equal", "container"}), rsync_changes("-rlnic"));
  EXPECT_EQ(verified["rows"][index_of(verified, "Report.txt")]["status"], "missing");
  EXPECT_EQ(verified["rows"][index_of(verified, "report.txt")]["status"], "destination_only");
  EXPECT_EQ(verified["rows"][index_of(verified, "clash")]["status"], "type_conflict");
  // The child's row comes directly after the row of its folder.
  EXPECT_EQ(index_of(verified, "clash/x"), index_of(verified, "clash") + 1);
  EXPECT_NE(plain["id"], verified["id"]);
}

TEST_F(AnalysisCommandsTest, RefusesOneFolderComparedWithItself) {
  // The two paths differ as text but lead to the same folder, so comparing the spelling would not
  // be enough.
  compare(false, "src", "src/../src");
  EXPECT_TRUE(rejected);
  EXPECT_EQ(compare(false, "src", "src/../src")["message"], "Choose two different folders");
}

// A FIFO is never opened: the pair is unverified, with the reason among the errors.
TEST_F(AnalysisCommandsTest, ASpecialFileIsUnverified) {
  // Opening a FIFO for reading blocks until a writer appears, so a comparison that tried it would
  // hang.
  ASSERT_EQ(::mkfifo(at("src/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(at("dst/pipe").c_str(), 0600), 0);
  const nlohmann::json verified = compare(true);
  ASSERT_FALSE(rejected) << verified.dump();
  EXPECT_EQ(verified["rows"][0]["status"], "unverified");
  // The pair makes one row but two errors, and a single unverified row is enough to make the whole
  // comparison partial.
  EXPECT_EQ(verified["errors"].size(), 2u);
  EXPECT_EQ(verified["status"], "partial");
}

TEST_F(AnalysisCommandsTest, SyncCopiesReplacesAndUndoes) {
  write("src/newdir/a.txt", "a");
  write("src/newdir/sub/b.txt", "b");
  write("src/changed.txt", "new bytes");
  write("dst/changed.txt", "old");
  write("src/equal.txt", "e");
  write("dst/equal.txt", "e");
  // With equal size and time on both sides, "equal.txt" needs no copy.
  set_time("src/equal.txt", 1'600'000'000);
  set_time("dst/equal.txt", 1'600'000'000);
  write("dst/extra.txt", "extra");
  const nlohmann::json comparison = compare(false);
  ASSERT_FALSE(rejected) << comparison.dump();

  // The selection mixes the order on purpose and names children along with their folder. They are
  // copied as part of "newdir", so the outcome lists the folder once; "equal.txt" and "extra.txt"
  // are not listed and raise no error.
  const nlohmann::json outcome =
      apply(comparison, {"newdir/sub/b.txt", "newdir", "newdir/a.txt", "changed.txt", "equal.txt", "extra.txt"});
  ASSERT_FALSE(rejected) << outcome.dump();
  EXPECT_EQ(outcome["names"], (nlohmann::json{"newdir", "changed.txt"}));
  EXPECT_EQ(outcome["errors"], nlohmann::json::array());
  EXPECT_EQ(read("dst/newdir/sub/b.txt"), "b");
  EXPECT_EQ(read("dst/changed.txt"), "new bytes");
  const operations::OperationRecord synced = newest_record();
  EXPECT_EQ(synced.id, "apply-op");
  EXPECT_EQ(synced.label, kSyncLabel);
  EXPECT_EQ(synced.status, operations::OperationStatus::complete);
  // One undo record covers the whole sync, the new folder as well as the replaced file.
  ASSERT_EQ(undo_records(), 1u);
  {
    auto held = backend->undo.lock.lock();
    EXPECT_EQ(backend->undo.records.back().label, "Sync reviewed files");
  }

  const nlohmann::json again = compare(false);
  // A plain comparison goes by size and time, so the copies pass only if their times agree with
  // their sources as well. "extra.txt" exists in "dst" alone and is allowed for.
  EXPECT_EQ(rows_except(again, {"equal", "metadata_equal", "container", "destination_only"}),
            std::set<std::string>{});

  // The first sync used the comparison up, so even an empty selection is refused.
  EXPECT_EQ(apply(comparison, {})["message"], "Comparison expired; compare again");
  EXPECT_EQ(call("apply_comparison", {{"id", comparison["id"]}, {"selected", {0}}, {"opId", "apply-again"}})["message"],
            "Comparison expired; compare again");
  // A sync refused as a whole is recorded as failed, with what refused it.
  const operations::OperationRecord refused = newest_record();
  EXPECT_EQ(refused.id, "apply-again");
  EXPECT_EQ(refused.status, operations::OperationStatus::failed);
  EXPECT_EQ(refused.errors, std::vector<std::string>{"Comparison expired; compare again"});
  EXPECT_EQ(refused.error_kind, base::ErrorKind::other);

  // A single undo brings back the replaced content and removes the folder that the sync had
  // created.
  call("undo", nlohmann::json::object());
  ASSERT_FALSE(rejected);
  EXPECT_EQ(read("dst/changed.txt"), "old");
  EXPECT_FALSE(fs::exists(at("dst/newdir")));
}

TEST_F(AnalysisCommandsTest, ACancelDuringCopyingKeepsWhatWasWrittenAndItsUndo) {
  write("src/a.txt", "first");
  // Several copy chunks, so that a cancel given while the first is held is seen before the file completes.
  write("src/b.txt", std::string(3 * os::kCopyChunk, 'b'));
  const nlohmann::json comparison = compare(false);
  ASSERT_FALSE(rejected) << comparison.dump();
  // The gate holds the read of the second source file, which gives the test a fixed point at which
  // to cancel.
  testing_support::ReadGate gate(at("src/b.txt").string());
  if (!gate.ok()) GTEST_FAIL() << "holding a read needs root";

  // The sync blocks at the gate, so it needs a thread of its own while this one cancels and then
  // opens the gate. That thread also writes `rejected`, which is therefore read only after get().
  auto applying = std::async(std::launch::async, [&] { return apply(comparison, {"a.txt", "b.txt"}); });
  // The sync stands inside the second file's data: the first is complete. The cancel goes straight to the
  // registry, as the window's cancel does: the harness's call would wait for every running task.
  const bool held = gate.wait_for_read();
  if (held) cancel_operation(*active_operations, "apply-op");
  // Opened even if the read was never seen, because get() would otherwise wait for a sync that
  // cannot go on. The assertion on `held` comes after get() for the same reason.
  gate.open();
  const nlohmann::json outcome = applying.get();
  ASSERT_TRUE(held) << "the sync never read the second file";

  ASSERT_FALSE(rejected) << outcome.dump();
  EXPECT_EQ(outcome["names"], (nlohmann::json{"a.txt"}));
  // The cancel ends the sync with an error text but not as a rejection, so the outcome still names
  // the file that was completed.
  EXPECT_EQ(outcome["errors"], (nlohmann::json{"Sync cancelled"}));
  EXPECT_EQ(newest_record().status, operations::OperationStatus::cancelled);
  EXPECT_EQ(read("dst/a.txt"), "first");
  // Listing the folder itself would reveal a partial file under any name, not just under "b.txt".
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(at("dst"))) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"a.txt"}) << "a cancelled file leaves nothing behind";

  // The cancelled sync still has its undo record, which removes the one file it completed.
  ASSERT_EQ(undo_records(), 1u);
  call("undo", nlohmann::json::object());
  ASSERT_FALSE(rejected);
  EXPECT_FALSE(fs::exists(at("dst/a.txt")));
}

TEST_F(AnalysisCommandsTest, EveryCheckRefusesBeforeAnythingIsCopied) {
  write("src/first.txt", "first");
  write("src/touched.txt", "t");
  write("src/appeared.txt", "a");
  write("src/missing/child.txt", "c");
  // The change falls between the comparison and the sync. "first.txt" is a valid row selected
  // ahead of the refused one, so its absence shows that the checks cover the whole selection
  // before copying starts.
  auto refused = [this](const std::string& row, const std::string& message, const auto& change) {
    SCOPED_TRACE(message);
    const nlohmann::json comparison = compare(false);
    change();
    const nlohmann::json outcome = apply(comparison, {"first.txt", row});
    EXPECT_TRUE(rejected);
    EXPECT_NE(outcome["message"].get<std::string>().find(message), std::string::npos) << outcome.dump();
    EXPECT_FALSE(fs::exists(at("dst/first.txt")));
  };
  // Nothing changes on disk in this case: the selection alone is at fault, as the child has no
  // folder to go into.
  refused("missing/child.txt", "Select the missing containing folder before its children", [] {});
  refused("appeared.txt", "A destination changed; compare again", [this] { write("dst/appeared.txt", "here"); });
  // Removed so that the comparisons that follow see this file as missing at the destination again.
  fs::remove(at("dst/appeared.txt"));
  // The new text is longer as well, seven bytes instead of one, so the change shows even if the
  // clock gives both writes the same time.
  refused("touched.txt", "changed since its metadata was captured", [this] { write("src/touched.txt", "touched"); });
  write("src/missing/deeper/new.txt", "n");
  // The new file lies two levels down. Adding it changes the time of "deeper" but not of
  // "missing", so the check has to look through the whole tree.
  refused("missing", "A source folder changed; compare again", [this] { write("src/missing/deeper/other.txt", "o"); });
  // None of the refused syncs left an undo record.
  EXPECT_EQ(undo_records(), 0u);
}

TEST_F(AnalysisCommandsTest, OnlyACompleteComparisonIsApplied) {
  write("src/a.txt", "a");
  ASSERT_EQ(::mkfifo(at("src/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(at("dst/pipe").c_str(), 0600), 0);
  // Verifying the pipes makes the comparison partial. The other row, "a.txt", is sound, yet it
  // cannot be applied from such a comparison.
  const nlohmann::json partial = compare(true);
  EXPECT_EQ(apply(partial, {"a.txt"})["message"], "Only a complete comparison can be applied");
  // The refusal has used the comparison up, so the same request now gets a different answer.
  EXPECT_EQ(apply(partial, {"a.txt"})["message"], "Comparison expired; compare again");
  const nlohmann::json complete = compare(false);
  // Valid indexes run from 0 to the row count less one, so the count itself is the smallest
  // invalid index.
  EXPECT_EQ(call("apply_comparison", {{"id", complete["id"]}, {"selected", {complete["rows"].size()}},
                                      {"opId", "apply-op"}})["message"],
            "Invalid comparison entry");
  EXPECT_FALSE(fs::exists(at("dst/a.txt")));
}

// A folder on the way to a target that is a link would carry the copy out of the destination tree: the
// sync refuses it, whether the link is the containing folder or one further up.
TEST_F(AnalysisCommandsTest, NeverWritesThroughALink) {
  write("src/near/file.txt", "f");
  write("src/far/middle/file.txt", "f");
  // "middle" is a real folder inside "outside", so on the way to "far/middle/file.txt" the link is
  // further up, not the folder that holds the file.
  fs::create_directories(at("outside/middle"));
  fs::create_symlink(at("outside"), at("dst/near"));
  fs::create_symlink(at("outside"), at("dst/far"));
  const nlohmann::json comparison = compare(false);
  for (const char* row : {"near/file.txt", "far/middle/file.txt"}) {
    SCOPED_TRACE(row);
    // Each attempt uses its comparison up, so each row needs a new one.
    const nlohmann::json fresh = compare(false);
    EXPECT_EQ(apply(fresh, {row})["message"], "Sync does not traverse destination symlinks");
  }
  EXPECT_FALSE(fs::exists(at("outside/file.txt")));
  EXPECT_FALSE(fs::exists(at("outside/middle/file.txt")));
  (void)comparison;
}

/// Bytes that a file of this process may not grow past while a sync runs out of room; the big files hold
/// four times as many.
constexpr std::size_t kRoom = 256 * 1024;

class SyncRetryTest : public AnalysisCommandsTest {
 protected:
  /// A sync under `op_id` of four rows in which all but "a.txt" run out of room: the file "big.bin" and the
  /// folder "tree" were missing at the destination, "swap.bin" differed there. Gives the comparison.
  nlohmann::json failed_sync(const std::string& op_id) {
    write("src/a.txt", "a");
    write("src/big.bin", std::string(4 * kRoom, 'b'));
    write("src/swap.bin", std::string(4 * kRoom, 's'));
    write("dst/swap.bin", "old");
    write("src/tree/sub/blob.bin", std::string(4 * kRoom, 't'));
    const nlohmann::json comparison = compare(false);
    EXPECT_FALSE(rejected) << comparison.dump();
    nlohmann::json outcome;
    {
      // The limit lasts for this block only: the big source files are written before it, and a
      // later retry runs without it.
      testing_support::WriteLimit limit(kRoom);
      outcome = apply(comparison, {"a.txt", "big.bin", "swap.bin", "tree"}, op_id);
    }
    EXPECT_FALSE(rejected) << outcome.dump();
    EXPECT_EQ(outcome["names"], nlohmann::json{"a.txt"});
    // Rows fail one by one: three errors are reported, the call is not a rejection, and "a.txt" is
    // still copied.
    EXPECT_EQ(outcome["errors"].size(), 3u) << outcome.dump();
    return comparison;
  }
  nlohmann::json retry(const std::string& id, const std::string& op_id) {
    return call("retry_operation", {{"id", id}, {"opId", op_id}});
  }
};

// A sync whose rows failed part way keeps them in its record; once the cause is mended the history's retry
// copies exactly those rows, under a record and an undo record of its own.
TEST_F(SyncRetryTest, CopiesTheFailedRowsOnceTheirCauseIsMended) {
  const nlohmann::json comparison = failed_sync("sync-1");
  const operations::OperationRecord synced = newest_record();
  // The status is failed although one row was copied. The record keeps the source locations of the
  // other three, with the folder first whatever the order of selection.
  EXPECT_EQ(synced.status, operations::OperationStatus::failed);
  EXPECT_EQ(synced.failed, source_paths(comparison, {"tree", "big.bin", "swap.bin"}));
  // "swap.bin" still has its old content: a replacement that fails part way does not cost the
  // destination its file.
  const std::map<std::string, std::string> partly{{"a.txt", "a"}, {"swap.bin", "old"}};
  EXPECT_EQ(tree_of("dst"), partly) << "a failed row leaves nothing behind";

  const nlohmann::json outcome = retry("sync-1", "retry-1");
  ASSERT_FALSE(rejected) << outcome.dump();
  EXPECT_EQ(outcome["names"], (nlohmann::json{"tree", "big.bin", "swap.bin"}));
  EXPECT_EQ(outcome["errors"], nlohmann::json::array());
  // The trees are equal as a whole, since "a.txt" was already there from the first sync.
  EXPECT_EQ(tree_of("dst"), tree_of("src"));
  const operations::OperationRecord retried = newest_record();
  EXPECT_EQ(retried.id, "retry-1");
  EXPECT_EQ(retried.label, kSyncLabel);
  EXPECT_EQ(retried.status, operations::OperationStatus::complete);
  EXPECT_EQ(retried.failed, std::vector<std::string>{});
  // The retry's own record has no failed rows, so there is nothing left to take up from it.
  EXPECT_EQ(retry("retry-1", "retry-2")["message"], "No failed entries to retry");

  // The first record can be taken up again, but its targets now hold the retry's copies: nothing is
  // overwritten.
  EXPECT_EQ(retry("sync-1", "retry-3")["message"], kDestinationChanged);
  EXPECT_EQ(tree_of("dst"), tree_of("src"));

  ASSERT_EQ(undo_records(), 2u);
  {
    auto held = backend->undo.lock.lock();
    EXPECT_EQ(backend->undo.records.back().label, kSyncUndoLabel);
  }
  call("undo", nlohmann::json::object());
  ASSERT_FALSE(rejected);
  // This undo reverses the retry alone, so "a.txt", written by the first sync, stays.
  EXPECT_EQ(tree_of("dst"), partly);
}

// What changed since the sync refuses its retry before anything is written: a source by the unchanged
// check, a folder by its tree, a target that appeared or a replaced entry that changed by the sync's own
// checks, so no target is overwritten.
TEST_F(SyncRetryTest, RefusesWhatChangedSinceAndWritesNothing) {
  struct Case {
    std::string what;
    std::function<void()> change;
    std::string message;
  };
  const std::string edited = "changed since its metadata was captured";
  // Each change runs after the failed sync and before its retry. The two file edits also alter the
  // size, for instance "old" becoming "edited", so they do not depend on the clock.
  const std::vector<Case> cases = {
      {"a source edited", [&] { write("src/big.bin", "edited"); }, edited},
      {"a source folder changed inside", [&] { write("src/tree/sub/new.txt", "n"); },
       std::string(kSourceFolderChanged)},
      {"a missing target appeared", [&] { write("dst/big.bin", "theirs"); }, std::string(kDestinationChanged)},
      {"a replaced target edited", [&] { write("dst/swap.bin", "edited"); }, edited},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const Case& one = cases[index];
    SCOPED_TRACE(one.what);
    // The trees are emptied for each case, but the history and the undo records carry over. Ids
    // therefore include the index, so that a retry finds the sync of its own case.
    fs::remove_all(at("src"));
    fs::remove_all(at("dst"));
    fs::create_directories(at("dst"));
    const std::string id = "sync-" + std::to_string(index);
    failed_sync(id);
    one.change();
    // Taken after the change, so that the change itself is not mistaken for something the retry
    // wrote. The undo count is compared with its earlier value because each failed sync has
    // already added a record.
    const std::map<std::string, std::string> before = tree_of("dst");
    const std::size_t undo_before = undo_records();

    const nlohmann::json outcome = retry(id, "retry-" + std::to_string(index));
    EXPECT_TRUE(rejected) << outcome.dump();
    // The empty default turns an answer without a message into a failed check instead of an
    // exception.
    EXPECT_NE(outcome.value("message", std::string()).find(one.message), std::string::npos) << outcome.dump();
    EXPECT_EQ(tree_of("dst"), before);
    EXPECT_EQ(undo_records(), undo_before);
  }
}

/// The number printed last by a shell line, as bytes.
std::uint64_t printed_bytes(const std::string& command) {
  int status = -1;
  const std::string output = testing_support::command_output(command, &status);
  EXPECT_EQ(status, 0) << command;
  std::istringstream words(output);
  std::uint64_t value = 0;
  for (std::string word; words >> word;) {
    // The last word that starts with a digit wins. The header "Used" from df is passed over, and
    // so is the path after du's number, as it starts with a slash; with no such word the result is
    // 0.
    if (!word.empty() && std::isdigit(static_cast<unsigned char>(word.front()))) value = std::stoull(word);
  }
  return value;
}

// The root's bytes are du's: hard links once, sparse files by their blocks, folders' own blocks, links as
// links, and nothing of another mount below the tree.
TEST_F(AnalysisCommandsTest, UsageAgreesWithDu) {
  write("src/a/data.bin", std::string(100'000, 'd'));
  write("src/a/empty", "");
  write("src/b/empty", "");
  // A second name for the same data, which must not be counted again.
  fs::create_hard_link(at("src/a/data.bin"), at("src/b/hard.bin"));
  fs::create_symlink("a/data.bin", at("src/link"));
  // The file has a length of 50 MiB but hardly any blocks, so adding up lengths would overshoot du
  // by far.
  ASSERT_EQ(std::system(("truncate -s 50M '" + at("src/sparse").string() + "'").c_str()), 0);
  testing_support::ScopedMount mount(at("src/mounted").string(), "tmpfs", "size=16m");
  // Written only when the mount succeeded; otherwise these bytes would belong to the tree itself
  // and the case would show nothing about mounts.
  if (mount.ok()) write("src/mounted/inside.bin", std::string(200'000, 'm'));

  const nlohmann::json arguments = {{"path", at("src").string()}, {"opId", "usage-1"}, {"onProgress", "plovik-channel:1"}};
  // Invoked on the harness directly, as call() has no way to pass the recording along.
  auto outcome = harness->invoke("folder_usage", arguments.dump(), std::make_shared<ipc_testing::Recording>());
  ASSERT_EQ(outcome.answer.kind, AnswerKind::json) << outcome.answer.body;
  const nlohmann::json usage = nlohmann::json::parse(outcome.answer.body);
  // With -s du prints one total, with -B1 in bytes, and with -x it stays on one file system.
  EXPECT_EQ(usage["root"]["bytes"].get<std::uint64_t>(),
            printed_bytes("du -s -B1 -x '" + at("src").string() + "'"));
  EXPECT_EQ(usage["inventory"]["status"], "complete");
  EXPECT_EQ(usage["inventory"]["entries"], nlohmann::json::array());
  EXPECT_EQ(usage["root"]["path"], at("src").string());
  if (mount.ok()) {
    for (const auto& child : usage["root"]["children"]) {
      if (child["name"] == "mounted") {
        // The mount point may appear as a child, but nothing below it may be listed.
        EXPECT_TRUE(child["children"].empty()) << child.dump();
      }
    }
  }
}

// A drive root's expected total is df's "Used"; a folder below it has none.
TEST_F(AnalysisCommandsTest, ExpectedTotalOfADriveRoot) {
  volumes::ProbeGuard probes(pool);
  // Usage can move while the figure is being taken, so df is read before and after and the result
  // has to fall between the two readings, give or take the slack.
  const std::uint64_t before = printed_bytes("df -B1 --output=used /");
  const std::optional<std::uint64_t> expected = expected_total(probes, "/");
  const std::uint64_t after = printed_bytes("df -B1 --output=used /");
  ASSERT_TRUE(expected.has_value());
  // Other programs write to the drive meanwhile.
  constexpr std::uint64_t kSlack = 256ull << 20;
  // The slack is added to the left side, because subtracting it from an unsigned count below 256
  // MiB would wrap around.
  EXPECT_GE(*expected + kSlack, std::min(before, after));
  EXPECT_LE(*expected, std::max(before, after) + kSlack);
  EXPECT_FALSE(expected_total(probes, at("src").string()).has_value());
  EXPECT_FALSE(expected_total(probes, "sftp://nobody@127.0.0.1:1/").has_value());
}

/// The groups of a report as sets of paths.
std::set<std::set<std::string>> report_groups(const nlohmann::json& duplicates) {
  // Sets make the order of groups and of files irrelevant, as the two tools may list them
  // differently. Equal groups would merge, so the number of groups is checked separately.
  std::set<std::set<std::string>> groups;
  for (const auto& group : duplicates) {
    std::set<std::string> paths;
    for (const auto& file : group) paths.insert(file["path"].get<std::string>());
    groups.insert(paths);
  }
  return groups;
}

// The groups are fdupes': empty files grouped, hard links of one file and links left out.
TEST_F(AnalysisCommandsTest, DuplicatesAgreeWithFdupes) {
  write("src/one.txt", "same bytes");
  write("src/deep/two.txt", "same bytes");
  write("src/deep/three.txt", "same bytes");
  // Ten bytes like the three equal files, so size alone does not rule it out and its content has
  // to be read. "lonely.txt" has a size of its own and needs no reading.
  write("src/other.txt", "else bytes");
  write("src/lonely.txt", "no other of this size");
  write("src/empty1", "");
  write("src/deep/empty2", "");
  write("src/pair.bin", "pp");
  // Both names belong to one file, so removing one would free nothing and they form no group.
  fs::create_hard_link(at("src/pair.bin"), at("src/deep/pair-link.bin"));
  fs::create_symlink("one.txt", at("src/link-to-one"));
  // The command is given a pane and a tab rather than a path, so the folder has to be on show
  // there first.
  commands_testing::show_in_left_tab(*backend, at("src").string());

  const nlohmann::json report = call("folder_report", {{"paneId", "left"}, {"tabId", "tab-1"}, {"opId", "report-1"}});
  ASSERT_FALSE(rejected) << report.dump();
  EXPECT_EQ(report["inventory"]["status"], "complete");
  EXPECT_EQ(report["skipped"], 0);
  EXPECT_EQ(report["verified_bytes"], 40);  // four files of ten bytes; the empty ones read nothing

  int status = -1;
  const std::string fdupes = testing_support::command_output("fdupes -q -r '" + at("src").string() + "'", &status);
  ASSERT_EQ(status, 0) << fdupes;
  std::set<std::set<std::string>> expected;
  std::set<std::string> group;
  std::istringstream lines(fdupes);
  // fdupes prints one path per line and a blank line after a group. The end of the output closes a
  // group too, so "A, B, blank, C, D, end" gives {A, B} and {C, D}; the check for an empty group
  // covers output that ends with a blank line.
  for (std::string line;; ) {
    const bool more = static_cast<bool>(std::getline(lines, line));
    if (!more || line.empty()) {
      if (!group.empty()) expected.insert(group);
      group.clear();
      if (!more) break;
      continue;
    }
    group.insert("local://" + line);  // the tab shows the folder as a local location
  }
  EXPECT_EQ(report_groups(report["duplicates"]), expected);
  // One group of the three files with "same bytes" and one of the two empty files.
  EXPECT_EQ(report["duplicates"].size(), 2u);
}

// With a small budget the smallest sizes are proved first; the larger candidates are skipped.
TEST_F(AnalysisCommandsTest, ReportVerifiesSmallestSizesFirst) {
  write("src/a1", "aa");
  write("src/a2", "aa");
  write("src/b1", std::string(100, 'b'));
  write("src/b2", std::string(100, 'b'));
  commands_testing::show_in_left_tab(*backend, at("src").string());
  operations::ActiveOperations operations;
  const AnalysisServices services{backend, &operations, nullptr, &pool};
  // Called directly so that the budget can be set to 150 bytes.
  auto report = folder_report(services, state::PaneSide::left, "tab-1", "report-2", 150);
  ASSERT_TRUE(report.has_value()) << report.error().message;
  ASSERT_EQ(report->duplicates.size(), 1u);
  EXPECT_EQ(report->duplicates[0].size(), 2u);
  EXPECT_EQ(report->duplicates[0][0].size, 2u);
  EXPECT_EQ(report->skipped, 1u);  // the second of the large pair no longer fits
  // The small pair takes 2 + 2 bytes and the first large file 100, which makes 104. Another 100
  // would give 204, over the limit of 150.
  EXPECT_EQ(report->verified_bytes, 104u);
  // Skipping a candidate makes the report partial, because a group may have been missed.
  EXPECT_EQ(report->inventory.status, "partial");
  ASSERT_EQ(report->inventory.errors.size(), 1u);
  EXPECT_NE(report->inventory.errors[0].find(": Content verification byte limit reached"), std::string::npos);
}

TEST(TagNamesFileTest, OnlyLocalAndGoogleDriveTagsNameTheFile) {
  struct Case {
    std::string path;
    bool names_file;
  };
  for (const Case& test : std::vector<Case>{{"/home/u/a.txt", true},
                                            {"local:///home/u/a.txt", true},
                                            {"gdrive://me@example.com/My Drive/a.txt", true},
                                            {"s3://connection-1/bucket/a.txt", false},
                                            {"webdav://connection-2/a.txt", false},
                                            {"ssh://host/a.txt", false}}) {
    vfs::FileMeta entry;
    entry.path = test.path;
    entry.version_tag = "tag";
    EXPECT_EQ(tag_names_file(entry), test.names_file) << test.path;
  }
}

}  // namespace
}  // namespace commands
