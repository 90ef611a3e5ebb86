// One refusal, one kind, wherever it is met: a read-only location and a taken name refused by a copy, a
// sync, a new folder and a rename answer the same kind, and each leaves exactly one history record that
// keeps it.
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/table.h"
#include "harness.h"
#include "localfs/local_fs.h"
#include "operations/progress.h"
#include "operations/registry.h"
#include "router/router.h"
#include "support/temp_dir.h"
#include "vfs_testing/mem_fs.h"

namespace commands {
namespace {

namespace fs = std::filesystem;

/// A local folder "src" holding "a.txt", an empty "dst", and an archive stand-in (read-only by the rule of
/// its kind of location) holding "/a.txt" and "/b.txt"; the whole command table over them.
class RefusalKindsTest : public ::testing::Test {
 public:
  // The file x.zip holds plain text because its contents are not what gets listed: open_archive
  // ignores the path it is given and hands back the one in-memory archive, so each zip location
  // the router opens shows the same /a.txt and /b.txt. The text on disk just gives that location a
  // file to stand on.
  RefusalKindsTest() {
    temp.write("src/a.txt", "alpha");
    temp.write("x.zip", "the stand-in's members are in memory");
    fs::create_directories(temp.path() / "dst");
    archive->memory->put_file("/a.txt", "one");
    archive->memory->put_file("/b.txt", "two");
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(pool);
    parts.recycle_bin = std::make_shared<vfs_testing::MemFs>();
    parts.open_archive = [this](const std::string&) -> base::Result<std::shared_ptr<vfs::Vfs>> { return archive; };
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
    backend->ui.emplace();
    // Commands get a spawner that starts a detached thread for each piece of work, so a run does
    // not share the test's own thread. The states they look up are the fixture's own shared
    // objects, which is how a test can read the history a command wrote. The event sink drops what
    // it gets and answers true.
    harness = std::make_unique<commands_testing::Harness>(
        command_table([](std::function<void()> work) { std::thread(std::move(work)).detach(); }, pool),
        [this](StateRegistry& states) {
          states.manage(backend);
          states.manage(active_operations);
          states.manage(history);
          states.manage(std::make_shared<operations::EventSink>(
              operations::EventSink{[](std::string_view, std::string) { return true; }}));
        });
  }

  std::string local(const std::string& relative) const { return "local://" + temp.str() + "/" + relative; }
  std::string member(const std::string& inner) const { return "zip://" + temp.str() + "/x.zip::" + inner; }

  // Besides returning the answer's body, this sets `rejected`, which each call overwrites. Whoever
  // reads it, refused_kind included, learns about the latest command and no earlier one.
  nlohmann::json call(std::string_view name, const nlohmann::json& arguments) {
    auto outcome = harness->invoke(name, arguments.dump());
    rejected = outcome.answer.kind == ipc::AnswerKind::rejection;
    // An empty body is parsed as null, and parsing without exceptions turns malformed text into a
    // discarded value, so a bad answer fails an expectation instead of throwing out of the test.
    return nlohmann::json::parse(outcome.answer.body.empty() ? "null" : outcome.answer.body, nullptr, false);
  }
  std::size_t record_count() const { return history->newest_first().value().size(); }
  /// The kind an answer refuses with: a rejection's, or for a transfer that did nothing its items' one kind.
  std::string refused_kind(const nlohmann::json& answer) const {
    // Anything that is not a clean refusal gives "", which matches no expected kind. A transfer
    // answering no names and error_kinds ["permission"] gives "permission"; one that also names a
    // copied item, or carries two kinds, gives "". An object answer must hold both keys, since
    // reading a missing key of a const json object is undefined.
    if (rejected) return answer.value("kind", "");
    if (!answer.is_object() || !answer["names"].empty() || answer["error_kinds"].size() != 1) return "";
    return answer["error_kinds"][0].is_string() ? answer["error_kinds"][0].get<std::string>() : "";
  }

  // The command names its items by pane, tab and file name, so the source folder has to be shown
  // in that tab before the call. The "error" policy makes a taken name a refusal.
  nlohmann::json copy_into(const std::string& destination) {
    commands_testing::show_in_left_tab(*backend, local("src"));
    return call("transfer_items", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"a.txt"}},
                                   {"destPath", destination}, {"operation", "copy"}, {"policy", "error"},
                                   {"opId", "copy"}});
  }
  /// Compares "src" with `destination`, lets `meanwhile` change things, then syncs every row.
  nlohmann::json sync_into(const std::string& destination, const std::function<void()>& meanwhile = {}) {
    // Two commands make one sync: the comparison answers an id and rows, and the second call sends
    // back that id with row indexes. An EXPECT with an early return is used because a function
    // that returns a value cannot hold an ASSERT.
    const nlohmann::json comparison = call("compare_folders", {{"source", local("src")}, {"destination", destination},
                                                               {"verify", false}, {"opId", "compare"}});
    EXPECT_FALSE(rejected) << comparison.dump();
    if (rejected) return comparison;
    // The change has to fall between the two commands: the rows were computed while the name was
    // free, and the sync then finds it taken. Made earlier, it would be part of the comparison.
    if (meanwhile) meanwhile();
    std::vector<std::size_t> selected;
    for (std::size_t index = 0; index < comparison["rows"].size(); ++index) selected.push_back(index);
    return call("apply_comparison", {{"id", comparison["id"]}, {"selected", selected}, {"opId", "sync"}});
  }
  // The command carries no folder of its own, just a pane and a tab, so the folder to write in is
  // chosen by what the tab shows.
  nlohmann::json new_folder_in(const std::string& folder, const std::string& name) {
    commands_testing::show_in_left_tab(*backend, folder);
    return call("create_directory", {{"paneId", "left"}, {"tabId", "tab-1"}, {"folderName", name}});
  }
  nlohmann::json rename_in(const std::string& folder, const std::string& from, const std::string& to) {
    commands_testing::show_in_left_tab(*backend, folder);
    return call("rename_item", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileName", from}, {"newName", to}});
  }

  // The pool and the temporary folder are declared first so that they are destroyed last, after
  // the backend and the harness built over them. Moving them below those members would reverse
  // that.
  runtime::ElasticPool pool;
  testing_support::TempDir temp;
  // Held here as well as handed to the router, so a test can look straight into the archive's
  // memory after the commands have run.
  std::shared_ptr<vfs_testing::MemoryBackedFs> archive = std::make_shared<vfs_testing::MemoryBackedFs>();
  std::shared_ptr<state::Backend> backend;
  std::shared_ptr<operations::ActiveOperations> active_operations = std::make_shared<operations::ActiveOperations>();
  std::shared_ptr<operations::OperationHistory> history = std::make_shared<operations::OperationHistory>();
  std::unique_ptr<commands_testing::Harness> harness;
  bool rejected = false;
};

// The eight cases share one fixture and one history, so each is judged by what it adds. A failed
// ASSERT inside the loop ends the whole test and leaves the later cases unrun.
TEST_F(RefusalKindsTest, EachRefusalAnswersOneKindAndLeavesOneRecordWithIt) {
  struct Case {
    const char* name;
    std::function<nlohmann::json(RefusalKindsTest&)> refused;
    const char* failure_kind;   // the kind the answer carries
    base::ErrorKind error_kind;  // the kind its record keeps
  };
  const Case cases[] = {
      {"a copy into a read-only folder", [](RefusalKindsTest& t) { return t.copy_into(t.member("/")); }, "permission",
       base::ErrorKind::permission},
      {"a sync into a read-only folder", [](RefusalKindsTest& t) { return t.sync_into(t.member("/")); }, "permission",
       base::ErrorKind::permission},
      {"a new folder in a read-only folder", [](RefusalKindsTest& t) { return t.new_folder_in(t.member("/"), "n"); },
       "permission", base::ErrorKind::permission},
      {"a rename in a read-only folder",
       [](RefusalKindsTest& t) { return t.rename_in(t.member("/"), "a.txt", "c.txt"); }, "permission",
       base::ErrorKind::permission},
      {"a copy onto a taken name",
       [](RefusalKindsTest& t) {
         // Written inside the case because the loop has just emptied "dst"; a file put there
         // before the loop would be gone by now.
         t.temp.write("dst/a.txt", "taken");
         return t.copy_into(t.local("dst"));
       },
       "already_exists", base::ErrorKind::already_exists},
      {"a sync onto a name taken since the comparison",
       [](RefusalKindsTest& t) {
         // At the comparison "dst" is empty, so a.txt is a row to bring over; the callback then
         // puts a file under that very name before the rows are applied.
         return t.sync_into(t.local("dst"), [&t] { t.temp.write("dst/a.txt", "taken since"); });
       },
       "already_exists", base::ErrorKind::already_exists},
      {"a new folder onto a taken name", [](RefusalKindsTest& t) { return t.new_folder_in(t.local("src"), "a.txt"); },
       "already_exists", base::ErrorKind::already_exists},
      {"a rename onto a taken name",
       [](RefusalKindsTest& t) {
         t.temp.write("src/b.txt", "beta");
         return t.rename_in(t.local("src"), "a.txt", "b.txt");
       },
       "already_exists", base::ErrorKind::already_exists},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Each case starts from an empty "dst" and a "src" holding a.txt alone. Without this the file
    // left by the taken-name copy would already be there when the next sync compares, and its name
    // would no longer be taken since the comparison.
    fs::remove_all(temp.path() / "dst");
    fs::create_directories(temp.path() / "dst");
    fs::remove(temp.path() / "src/b.txt");
    // Counted before the whole case, so for a sync the comparison is included: it must leave no
    // record itself, or the total would rise by two.
    const std::size_t before = record_count();
    const nlohmann::json answer = row.refused(*this);
    EXPECT_EQ(refused_kind(answer), row.failure_kind) << answer.dump();
    auto records = history->newest_first();
    ASSERT_TRUE(records.has_value());
    // This must stop the test rather than go on, because front() on an empty list is undefined.
    ASSERT_EQ(records->size(), before + 1) << "one record for the refused run";
    const operations::OperationRecord& record = records->front();
    EXPECT_EQ(record.status, operations::OperationStatus::failed);
    EXPECT_EQ(record.error_kind, row.error_kind);
    // The record keeps the kind twice: once for the run as a whole and once in a list, which must
    // hold exactly one entry here since each case touches a single item.
    EXPECT_EQ(record.error_kinds, std::vector<std::optional<base::ErrorKind>>{row.error_kind});
  }
  EXPECT_EQ(testing_support::read_file(temp.path() / "src/a.txt"), "alpha");
  // The two members put in by the constructor are still the count; a folder "n" made there would
  // raise it to three.
  EXPECT_EQ(archive->memory->list_dir("/")->size(), 2u) << "the read-only folder was written";
}

// A run command that refuses before its run starts (what it was asked does not hold) answers the kind of the
// refusal and records it as a run refused inside would be.
TEST_F(RefusalKindsTest, ARefusalBeforeTheRunIsRecordedWithItsKind) {
  // Written once for the whole table, since no case is expected to change it; the last line of the
  // test checks that its text survived.
  temp.write("src/a.zip", "taken");
  struct Case {
    const char* name;
    std::function<nlohmann::json(RefusalKindsTest&)> refused;
    const char* op_id;
    const char* failure_kind;
    base::ErrorKind error_kind;
  };
  const Case cases[] = {
      {"an archive created onto a taken name",
       [](RefusalKindsTest& t) {
         commands_testing::show_in_left_tab(*t.backend, t.local("src"));
         return t.call("create_archive", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"a.txt"}},
                                          {"name", "a.zip"}, {"format", "zip"}, {"policy", "error"},
                                          {"password", nullptr}, {"opId", "archive"}});
       },
       "archive", "already_exists", base::ErrorKind::already_exists},
      {"an archive created in a read-only folder",
       [](RefusalKindsTest& t) {
         // Showing the archive's root makes the read-only location the place where the new archive
         // would be written.
         commands_testing::show_in_left_tab(*t.backend, t.member("/"));
         return t.call("create_archive", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"a.txt"}},
                                          {"name", "n.zip"}, {"format", "zip"}, {"policy", "error"},
                                          {"password", nullptr}, {"opId", "archive-ro"}});
       },
       "archive-ro", "permission", base::ErrorKind::permission},
      {"a duplicate in a read-only folder",
       [](RefusalKindsTest& t) {
         // Duplicates are made beside their originals, so the shown folder is the destination too
         // and its being read-only is enough to refuse.
         commands_testing::show_in_left_tab(*t.backend, t.member("/"));
         return t.call("duplicate_items",
                       {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"a.txt"}}, {"opId", "duplicate"}});
       },
       "duplicate", "permission", base::ErrorKind::permission},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::size_t before = record_count();
    const nlohmann::json answer = row.refused(*this);
    // Unlike a transfer, which may answer normally and list error kinds, these cases must be
    // answered by a rejection. Stopping here also keeps the reads of "kind" and "message" below
    // from meeting an answer without them.
    ASSERT_TRUE(rejected) << answer.dump();
    EXPECT_EQ(answer["kind"], row.failure_kind) << answer.dump();
    auto records = history->newest_first();
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), before + 1) << "one record for the refused run";
    const operations::OperationRecord& record = records->front();
    // The record carries the opId sent with the command, although the run never started, so it can
    // be matched to its request.
    EXPECT_EQ(record.id, row.op_id);
    EXPECT_EQ(record.status, operations::OperationStatus::failed);
    EXPECT_EQ(record.error_kind, row.error_kind);
    // The history must tell the same story as the answer: one error, with the very message the
    // caller got. The finish time checked next shows the record is closed and not left as running.
    EXPECT_EQ(record.errors, std::vector<std::string>{answer["message"].get<std::string>()});
    EXPECT_TRUE(record.finished.has_value());
  }
  EXPECT_EQ(testing_support::read_file(temp.path() / "src/a.zip"), "taken");
}

}  // namespace
}  // namespace commands
