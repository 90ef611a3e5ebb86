/*
 * Drives the transfer commands end to end over a real temporary folder: a test sends JSON
 * arguments through the harness, then checks the JSON answer, the files on disk and the record
 * left in the history. The fixture and the command table share one backend, one history and one
 * event recorder, so a test can both inspect the state the commands leave and plant state for them
 * to find. Commands that take "fileNames" resolve them against the tab shown on the left, so a tab
 * has to be shown first; the constructor shows "src", and tests that need other entries show it
 * again.
 */
#include "commands/transfers.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/arguments.h"
#include "commands/control.h"
#include "harness.h"
#include "localfs/local_fs.h"
#include "operations/run.h"
#include "os/file_features.h"
#include "os/file_reads.h"
#include "router/router.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"
#include "vfs_testing/mem_fs.h"

namespace commands::transfers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands_testing::Harness;
using commands_testing::json_string;
using testing_support::TempDir;
using testing_support::read_file;

/// Every "operation-progress" event, in order.
class Events {
 public:
  operations::EmitEvent emit() {
    // The callback keeps a bare pointer to this object, so the recorder has to outlive whatever
    // may still emit. The event name is ignored and only the parsed payload is kept.
    return [this](std::string_view, std::string payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(nlohmann::json::parse(payload));
      return true;
    };
  }
  // Hands out a copy made under the lock, so a test can walk the events even if a worker thread
  // appends another meanwhile.
  std::vector<nlohmann::json> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Guards `events_`: blocking steps run on detached threads, so an event may arrive on another
  // thread than the one reading.
  std::mutex mutex_;
  std::vector<nlohmann::json> events_;
};

/// A local folder with "src" (shown in the left tab "tab-1") and "dst", and the transfer commands.
class TransferCommandsTest : public ::testing::Test {
 protected:
  TransferCommandsTest() {
    // The files are written before the tab is shown, so that the tab can list them.
    temp.write("src/a.txt", "alpha");
    temp.write("src/f/inner.txt", "inner");
    fs::create_directories(temp.path() / "dst");
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(pool);
    // The bin is held in memory, so no test depends on the trash of the machine it runs on.
    parts.recycle_bin = std::make_shared<vfs_testing::MemFs>();
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
    show_tab(local("src"));
    CommandTable table = [this] {
      // Each blocking step gets a detached thread that nothing joins; a test waits only for the
      // answer that the harness hands back.
      auto rows = transfer_commands([](std::function<void()> work) { std::thread(std::move(work)).detach(); }, pool);
      for (CommandRow& row : control_commands()) rows.push_back(std::move(row));
      return CommandTable(std::move(rows));
    }();
    // The registry gets the very objects the fixture holds, not fresh ones. That is why
    // `history->append` in a test is visible to "retry_operation", and why `records()` sees what a
    // command wrote.
    harness = std::make_unique<Harness>(std::move(table), [this](StateRegistry& states) {
      states.manage(backend);
      states.manage(operations);
      states.manage(history);
      states.manage(std::make_shared<operations::EventSink>(operations::EventSink{events.emit()}));
      states.manage(std::make_shared<search::Searches>());
    });
  }

  std::string local(const std::string& relative) const { return "local://" + temp.str() + "/" + relative; }

  // With `files` the tab holds the given entries, which lets a test show items that do not lie
  // directly in `location`, or a location that does not exist on disk.
  void show_tab(const std::string& location, std::optional<std::vector<vfs::FileMeta>> files = std::nullopt) {
    commands_testing::show_in_left_tab(*backend, location, std::move(files));
  }

  // Parses without exceptions: an empty body becomes null and a body that is not JSON becomes a
  // discarded value. `last_kind` is overwritten by each call, so check it before the next one.
  nlohmann::json call(std::string_view name, const nlohmann::json& arguments) {
    auto outcome = harness->invoke(name, arguments.dump());
    last_kind = outcome.answer.kind;
    return nlohmann::json::parse(outcome.answer.body.empty() ? "null" : outcome.answer.body, nullptr, false);
  }
  /// The message of a rejection, or "" when the call was answered.
  std::string rejection(std::string_view name, const nlohmann::json& arguments) {
    // A rejection's body is either an object with a "message" or a bare string, and both forms are
    // read here. An object without a message gives "", the same as an answered call, so compare
    // with the expected text rather than with "".
    auto answer = call(name, arguments);
    if (last_kind != AnswerKind::rejection) return "";
    return answer.is_object() ? answer.value("message", "") : answer.get<std::string>();
  }

  // The first element is the latest run, so `records().front()` changes meaning after each command
  // that records one.
  std::vector<operations::OperationRecord> records() { return history->newest_first().value(); }

  // Declared first and so destroyed last: the backend's local disk and the command rows are built
  // on this pool and go before it.
  runtime::ElasticPool pool;
  TempDir temp;
  std::shared_ptr<state::Backend> backend;
  std::shared_ptr<operations::ActiveOperations> operations = std::make_shared<operations::ActiveOperations>();
  std::shared_ptr<operations::OperationHistory> history = std::make_shared<operations::OperationHistory>();
  // Declared before `harness`, whose event sink points into it, so that it is destroyed after the
  // harness.
  Events events;
  std::unique_ptr<Harness> harness;
  AnswerKind last_kind = AnswerKind::json;
};

TEST_F(TransferCommandsTest, TransferItemsCopiesAFolderWithProgressHistoryAndUndo) {
  // Braces whose elements are all pairs starting with a string become a JSON object, others an
  // array. So the arguments form an object, while "fileNames" is the array ["f"].
  auto answer = call("transfer_items", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"f"}},
                                        {"destPath", local("dst")}, {"operation", "copy"}, {"policy", "error"},
                                        {"opId", "op-1"}});
  ASSERT_EQ(last_kind, AnswerKind::json) << answer.dump();
  EXPECT_EQ(answer["names"], nlohmann::json({"f"}));
  EXPECT_EQ(answer["errors"], nlohmann::json::array());
  EXPECT_EQ(read_file(temp.path() / "dst/f/inner.txt"), "inner");

  auto listed = call("operation_history", nlohmann::json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["status"], "complete");
  EXPECT_EQ(listed[0]["label"], "Copying \u201Cf\u201D");
  EXPECT_EQ(listed[0]["destination"], local("dst"));
  EXPECT_EQ(listed[0]["source_locations"], nlohmann::json({local("src")}));
  // The folder and its inner file are two entries on disk, yet the count is 1.
  EXPECT_EQ(listed[0]["processed"], 1);
  // Pins the number of fields in a history entry, so adding or removing one has to be reflected
  // here.
  EXPECT_EQ(listed[0].size(), 12u);
  EXPECT_EQ(listed[0]["error_kinds"], nlohmann::json::array());

  auto sent = events.all();
  // The number of events in between is left open; two is the least that lets the first be
  // unfinished and the last finished.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_FALSE(sent.front()["finished"].get<bool>());
  EXPECT_TRUE(sent.back()["finished"].get<bool>());
  EXPECT_EQ(sent.back()["processed"], 1);

  // The undo records are read under their lock, which is held to the end of the test. Do not add a
  // command below that needs the same lock.
  auto held = backend->undo.lock.lock();
  ASSERT_EQ(backend->undo.records.size(), 1u);
  EXPECT_EQ(backend->undo.records.back().label, "Copy 1 item");
}

TEST_F(TransferCommandsTest, EachFailedItemKeepsItsKindInTheAnswerAndTheHistory) {
  // "a.txt" meets a taken name; "f" is gone since the tab listed it.
  temp.write("dst/a.txt", "taken");
  // The tab is not shown again on purpose: it still lists "f", so the name resolves and the
  // failure belongs to the item rather than to the arguments.
  fs::remove_all(temp.path() / "src/f");
  auto answer = call("transfer_items", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"a.txt", "f"}},
                                        {"destPath", local("dst")}, {"operation", "copy"}, {"policy", "error"},
                                        {"opId", "kinds"}});
  ASSERT_EQ(last_kind, AnswerKind::json) << answer.dump();
  ASSERT_EQ(answer["errors"].size(), 2u) << answer.dump();
  // The kinds run parallel to the errors in the order of "fileNames": index 0 is "a.txt", index 1
  // is "f". One failed item does not stop the next from being tried.
  EXPECT_EQ(answer["error_kinds"], nlohmann::json({"already_exists", "not_found"})) << answer.dump();
  EXPECT_EQ(read_file(temp.path() / "dst/a.txt"), "taken");

  auto listed = call("operation_history", nlohmann::json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["status"], "failed");
  // The history keeps the answer's messages as a person reads them.
  std::vector<std::string> recorded;
  // The expected texts go through the same conversion as the history's, since the messages may
  // hold the path of the temporary folder, which differs from run to run.
  for (const auto& error : answer["errors"]) recorded.push_back(operations::recorded_text(error.get<std::string>()));
  EXPECT_EQ(listed[0]["errors"], nlohmann::json(recorded));
  EXPECT_EQ(listed[0]["error_kinds"], nlohmann::json({"already_exists", "not_found"}));
  EXPECT_EQ(records().front().error_kind, base::ErrorKind::already_exists) << "the first failed item's";
}

TEST_F(TransferCommandsTest, ArgumentsAndDestinationAreCheckedBeforeAnythingRuns) {
  // "move" is deliberately not a word the command knows; a move is asked for as "cut".
  nlohmann::json arguments{{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"a.txt"}},
                           {"destPath", local("dst")}, {"operation", "move"}, {"policy", "error"}, {"opId", "op-2"}};
  EXPECT_EQ(rejection("transfer_items", arguments),
            invalid_args_message("transfer_items", "operation", "expected \"copy\" or \"cut\""));
  arguments["operation"] = "cut";
  // The operation is valid now, so the next refusal comes from the destination, which is a file.
  arguments["destPath"] = local("src/a.txt");
  // Has to stay between the two calls: the second one does leave a record.
  EXPECT_TRUE(records().empty()) << "arguments the command cannot read start nothing";
  EXPECT_EQ(rejection("transfer_items", arguments), local("src/a.txt") + " is not a folder");
  // A destination refused before the run starts is recorded as the run's refusal, with its kind.
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records().front().id, "op-2");
  EXPECT_EQ(records().front().status, operations::OperationStatus::failed);
  EXPECT_EQ(records().front().error_kind, base::ErrorKind::invalid_input);
  EXPECT_EQ(records().front().label, "Moving \u201Ca.txt\u201D");
  // A refused "cut" must leave its source in place.
  EXPECT_TRUE(fs::exists(temp.path() / "src/a.txt"));
}

TEST_F(TransferCommandsTest, DroppedPaths) {
  const std::string plain = temp.str() + "/src/a.txt";
  // Exactly 10,000 entries are still accepted; the entry pushed further down makes 10,001 and is
  // refused. All of them name one file, and the answer lists it once: were they copied one by one,
  // the second would meet the first one's copy under the policy "error".
  std::vector<std::string> many(10'000, plain);
  many.back() = "local://" + plain;  // the same file in its location form
  auto answer = call("external_transfer",
                     {{"paths", many}, {"destination", local("dst")}, {"policy", "error"}, {"opId", "drop"}});
  ASSERT_EQ(last_kind, AnswerKind::json) << answer.dump();
  EXPECT_EQ(answer["names"], nlohmann::json({"a.txt"}));
  EXPECT_EQ(read_file(temp.path() / "dst/a.txt"), "alpha");
  EXPECT_TRUE(fs::exists(plain)) << "a drop is always a copy";

  // This entry would be refused for its scheme too, as the last check shows, but the count is
  // reported first.
  many.push_back("ssh://nowhere/x");
  EXPECT_EQ(rejection("external_transfer",
                      {{"paths", many}, {"destination", local("dst")}, {"policy", "error"}, {"opId", "drop-2"}}),
            "Too many dropped entries");
  // Two entries are well below the limit, so here the location that is not local is what gets
  // refused.
  EXPECT_THAT(rejection("external_conflicts", {{"paths", {plain, "ssh://host/x"}}, {"destination", local("dst")}}),
              ::testing::HasSubstr("Native file exchange"));
}

// A dropped path is a path as shown: where a name that is not valid UTF-8 and a real U+FFFD name look alike,
// the drop cannot tell which file was meant and copies neither.
TEST_F(TransferCommandsTest, DroppedPathShownLikeAnotherIsRefused) {
  // The byte FF is not valid UTF-8, while EF BF BD is the encoding of U+FFFD, the character shown
  // in place of an invalid byte. Both names are therefore displayed alike.
  temp.write("src/b\xFF.txt", "invalid");
  temp.write("src/b\xEF\xBF\xBD.txt", "replacement");
  // Only the shown form can be sent: nlohmann::json refuses by default to serialize a string that
  // is not valid UTF-8.
  const std::string shown = temp.str() + "/src/b\xEF\xBF\xBD.txt";
  nlohmann::json arguments{{"paths", {shown}}, {"destination", local("dst")}};
  EXPECT_THAT(rejection("external_conflicts", arguments), ::testing::HasSubstr("cannot be told apart"));
  // The transfer needs a policy and an operation id on top of what the conflict check takes.
  arguments["policy"] = "error";
  arguments["opId"] = "drop-3";
  EXPECT_THAT(rejection("external_transfer", arguments), ::testing::HasSubstr("cannot be told apart"));
  EXPECT_TRUE(fs::is_empty(temp.path() / "dst"));
}

TEST_F(TransferCommandsTest, DuplicateItemsNamesTheCopyAndRefusesInOrder) {
  // The name is given twice but yields one copy; a second round would have had to find another
  // name. The suffix goes before the extension.
  auto answer = call("duplicate_items", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"a.txt", "a.txt"}},
                                         {"opId", "dup"}});
  ASSERT_EQ(last_kind, AnswerKind::json) << answer.dump();
  EXPECT_EQ(answer["names"], nlohmann::json({"a (copy).txt"}));

  // An empty selection is sent to two different tabs to show the order of the checks: in the
  // archive the read-only location is reported, and only in a writable folder is the empty
  // selection itself.
  const nlohmann::json none{{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", nlohmann::json::array()}, {"opId", "d"}};
  vfs::FileMeta deep;
  deep.name = "deep.txt";
  // The entry lies in "src/f" while the tab shows "src", so it is not a direct child of the shown
  // folder.
  deep.path = local("src/f/inner.txt");
  vfs::FileMeta trashed;
  trashed.name = "t";
  trashed.path = "recycle-bin:///t";
  // No such archive is written to disk, so the tab gets its empty list explicitly.
  show_tab("zip://" + temp.str() + "/x.zip::/", std::vector<vfs::FileMeta>{});
  EXPECT_EQ(rejection("duplicate_items", none), "this location is read-only");
  show_tab(local("src"));
  EXPECT_EQ(rejection("duplicate_items", none), "Select files or folders to duplicate");
  show_tab(local("src"), std::vector<vfs::FileMeta>{deep});
  auto outside = none;
  outside["fileNames"] = {"deep.txt"};
  EXPECT_EQ(rejection("duplicate_items", outside), "Open the containing folder to duplicate these items");
  show_tab("recycle-bin:///", std::vector<vfs::FileMeta>{trashed});
  outside["fileNames"] = {"t"};
  EXPECT_EQ(rejection("duplicate_items", outside), "Restore items from Trash before duplicating them");
}

TEST_F(TransferCommandsTest, RetryRules) {
  EXPECT_EQ(rejection("retry_operation", {{"id", "never"}, {"opId", "r"}}), "Operation expired");

  operations::OperationRecord running;
  // Only the id is filled in. With `finished` left unset the record counts as still running.
  running.id = "running";
  ASSERT_TRUE(history->append(running));
  EXPECT_EQ(rejection("retry_operation", {{"id", "running"}, {"opId", "r"}}), "Operation is still running");

  auto copy = [&](const std::string& id, const std::string& name) {
    return call("transfer_items", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {name}},
                                   {"destPath", local("dst")}, {"operation", "copy"}, {"policy", "error"}, {"opId", id}});
  };
  copy("first", "a.txt");
  // The first copy succeeded, so its record holds no failed sources.
  EXPECT_EQ(rejection("retry_operation", {{"id", "first"}, {"opId", "r"}}), "No failed entries to retry");

  // The second copy fails (the name is taken); the source is then edited.
  copy("second", "a.txt");
  EXPECT_EQ(records().front().status, operations::OperationStatus::failed);
  // The file grows from 5 to 13 bytes, so its metadata differs even if both writes fall within one
  // timestamp tick.
  temp.write("src/a.txt", "alpha, edited");
  EXPECT_THAT(rejection("retry_operation", {{"id", "second"}, {"opId", "r"}}),
              ::testing::HasSubstr("changed since its metadata was captured"));

  // A source the start could not read (its server was cut off then) is read now: one that is not there
  // refuses the retry with the kind of that read.
  operations::OperationRecord unread;
  unread.id = "unread";
  // A set finish time and one failed source take the record past the two refusals tested above, so
  // that the retry gets as far as reading the source.
  unread.finished = 1;
  unread.failed = {local("src/gone.txt")};
  ASSERT_TRUE(history->append(unread));
  auto refused = call("retry_operation", {{"id", "unread"}, {"opId", "r"}});
  ASSERT_EQ(last_kind, AnswerKind::rejection) << refused.dump();
  EXPECT_EQ(refused["kind"], "missing_folder") << refused.dump();
}

TEST_F(TransferCommandsTest, RetryRunsTheFailedSourcesAgain) {
  temp.write("dst/a.txt", "taken");
  call("transfer_items", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"a.txt"}}, {"destPath", local("dst")},
                          {"operation", "copy"}, {"policy", "error"}, {"opId", "first"}});
  // Failed sources are kept as full locations, so a retry does not depend on what the tab shows by
  // then.
  ASSERT_EQ(records().front().failed, std::vector<std::string>{local("src/a.txt")});
  // Removing the obstacle is enough for the retry to succeed; the source itself must stay
  // unchanged, or it would be refused as in RetryRules.
  fs::remove(temp.path() / "dst/a.txt");
  auto answer = call("retry_operation", {{"id", "first"}, {"opId", "again"}});
  ASSERT_EQ(last_kind, AnswerKind::json) << answer.dump();
  EXPECT_EQ(answer["names"], nlohmann::json({"a.txt"}));
  // A retry is recorded as a run of its own under the new id.
  EXPECT_EQ(records().front().id, "again");
  EXPECT_EQ(records().front().status, operations::OperationStatus::complete);
}

TEST_F(TransferCommandsTest, ConflictReports) {
  temp.write("dst/a.txt", "taken");
  temp.write("dst/f/other", "x");
  temp.write("dst/lnk/other", "x");
  // The source "lnk" is a link to a folder and "dst/lnk" is a real folder, so the pair looks like
  // two folders if the link is followed.
  fs::create_directory_symlink(temp.path() / "src/f", temp.path() / "src/lnk");
  // Shown again because the link was created after the constructor showed the folder.
  show_tab(local("src"));
  auto report = call("transfer_conflicts", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"a.txt", "f", "a.txt", "lnk"}},
                                            {"destPath", local("dst")}, {"operation", "cut"}});
  ASSERT_EQ(last_kind, AnswerKind::json) << report.dump();
  EXPECT_EQ(report["destination"], local("dst"));
  // Four names give four reports in the order of the request; the repeated "a.txt" is reported
  // twice at indexes 0 and 2, so "lnk" is at index 3.
  ASSERT_EQ(report["conflicts"].size(), 4u);
  EXPECT_FALSE(report["conflicts"][3]["can_merge"].get<bool>()) << "a link is never merged into";
  EXPECT_EQ(report["conflicts"][0]["source"]["path"], local("src/a.txt"));
  EXPECT_EQ(report["conflicts"][0]["destination"]["path"], local("dst/a.txt"));
  // A file meeting a file cannot be merged; the folder "f" meeting a folder, next, can.
  EXPECT_FALSE(report["conflicts"][0]["can_merge"].get<bool>());
  EXPECT_TRUE(report["conflicts"][1]["can_merge"].get<bool>());
  EXPECT_EQ(report["stream_loss"], nlohmann::json::array());
  // Copied into the folder that holds them: no conflicts.
  auto onto = call("transfer_conflicts", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"a.txt"}},
                                          {"destPath", local("src")}, {"operation", "copy"}});
  EXPECT_EQ(onto["conflicts"], nlohmann::json::array());
  EXPECT_EQ(rejection("transfer_conflicts", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"a.txt"}},
                                             {"destPath", local("dst")}, {"operation", "move"}}),
            invalid_args_message("transfer_conflicts", "operation", "expected \"copy\" or \"cut\""));
}

TEST_F(TransferCommandsTest, StreamLossesOnlyIntoAVolumeWithoutUserAttributes) {
  // The ramfs mount is the volume without user attributes, the tmpfs mount one that keeps them. As
  // locals, both are destroyed before the fixture's `temp`, in which they are mounted.
  testing_support::ScopedMount ramfs(temp.str() + "/ram", "ramfs");
  testing_support::ScopedMount tmpfs(temp.str() + "/tmp", "tmpfs");
  // Without the mounts nothing here can be checked, so the test fails rather than passing
  // unnoticed.
  if (!ramfs.ok() || !tmpfs.ok()) GTEST_FAIL() << "mounting needs root";
  temp.write("src/f/deep/tagged", "t");
  {
    auto file = os::open_for_reading(temp.str() + "/src/f/deep/tagged");
    ASSERT_TRUE(file);
    // The attribute sits on a file two levels below the dropped item, so the scan has to look
    // through the tree to find it. If it cannot be written there would be no loss to report, hence
    // the failure.
    if (!os::write_user_attributes(file->get(), {{"user.xdg.origin.url", "https://example.org"}})) {
      GTEST_FAIL() << "the temporary folder keeps no user attributes";
    }
  }
  fs::create_symlink(temp.path() / "src/f", temp.path() / "src/link");
  // Besides "f", given twice, the paths hold a link to it and a file without attributes.
  auto scan = [&](const std::string& destination) {
    return call("external_conflicts", {{"paths", {temp.str() + "/src/f", temp.str() + "/src/link",
                                                  temp.str() + "/src/a.txt", temp.str() + "/src/f"}},
                                       {"destination", "local://" + destination}});
  };
  auto into_ram = scan(ramfs.path());
  ASSERT_EQ(last_kind, AnswerKind::json) << into_ram.dump();
  // One entry is expected: "f" once despite being given twice, named as the dropped item and not
  // as the tagged file inside. The link is not reported although it leads to the same tree.
  EXPECT_EQ(into_ram["stream_loss"], nlohmann::json::parse(R"([{"path":")" + local("src/f") + R"(","name":"f"}])"));
  EXPECT_EQ(scan(tmpfs.path())["stream_loss"], nlohmann::json::array());
  EXPECT_EQ(scan(temp.str() + "/dst")["stream_loss"], nlohmann::json::array());
}

TEST_F(TransferCommandsTest, SameVolume) {
  testing_support::ScopedMount other(temp.str() + "/other", "tmpfs");
  struct Case {
    std::string source, destination;
    bool same;
  };
  // Paths on one ssh host count as one volume, on two hosts they do not. The bin and the computer
  // view are not even on the same volume as themselves. An empty source or a missing destination
  // is answered with false, not with a rejection.
  std::vector<Case> cases{
      {local("src"), local("dst"), true},
      {local("src"), local("missing"), false},
      {local("src"), "ssh://host/x", false},
      {"ssh://host/a", "ssh://host/b", true},
      {"ssh://host/a", "ssh://other/b", false},
      {"recycle-bin:///", "recycle-bin:///", false},
      {"computer:///", "computer:///", false},
      {"", local("dst"), false},
  };
  // Unlike the stream test, this one still has useful cases without a mount, so only those needing
  // it are left out.
  if (other.ok()) {
    // The link lies on the temporary folder's volume but leads to the mounted one. Both cases
    // below that use it expect the volume of its target.
    fs::create_directory_symlink(other.path(), temp.path() / "to-other");
    cases.push_back({local("src"), "local://" + other.path(), false});
    cases.push_back({local("src"), local("to-other"), false});
    cases.push_back({"local://" + other.path(), local("to-other"), true});
  }
  for (const Case& one : cases) {
    auto answer = call("same_volume", {{"sourceDir", one.source}, {"destPath", one.destination}});
    EXPECT_EQ(answer, nlohmann::json(one.same)) << one.source << " " << one.destination;
  }
}

}  // namespace
}  // namespace commands::transfers
