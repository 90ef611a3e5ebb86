/*
 * Runs the clipboard commands through the harness on real files in a temporary folder, with a fake
 * desktop clipboard behind them. Two states are compared throughout: the mark and revision in the
 * backend's UI state, guarded by its navigation mutex, and the desktop list, whose sequence number
 * rises with each change. A mark names tab files, an export copies such names to the desktop list,
 * an import may turn that list into the mark, and a paste uses the mark. The tests check which of
 * the two wins when both have changed.
 */
#include "commands/clipboard_commands.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/transfers.h"
#include "harness.h"
#include "history_checks.h"
#include "localfs/local_fs.h"
#include "router/router.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "vfs_testing/mem_fs.h"

namespace commands::transfers {
namespace {

namespace fs = std::filesystem;
using commands_testing::Harness;
using testing::ElementsAre;

// The stream is a temporary, so it is flushed and closed at the end of its statement and the text
// is on disk before the caller goes on.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

/// The desktop clipboard in memory: a list and the counter another program moves with `take`.
class FakeFileClipboard final : public os::FileClipboard {
 public:
  // Compare and write under one lock: with an expected sequence that no longer matches, nothing
  // changes and the result is a success holding an empty optional. Expecting 2 while the content
  // is at 3 writes nothing; with no expectation the list is replaced whatever its number.
  base::Result<std::optional<os::ClipboardFileList>> write_file_list(
      std::vector<std::string> paths, bool cut, std::optional<std::uint32_t> expected_sequence) override {
    std::lock_guard lock(mutex);
    if (expected_sequence && *expected_sequence != content.sequence) return std::optional<os::ClipboardFileList>();
    // The braces are evaluated before the assignment, so the new number is the old sequence plus
    // one.
    content = os::ClipboardFileList{std::move(paths), cut, content.sequence + 1};
    return std::optional<os::ClipboardFileList>(content);
  }
  base::Result<os::ClipboardFileList> read_file_list() override {
    std::lock_guard lock(mutex);
    return content;
  }
  std::uint32_t sequence() override {
    std::lock_guard lock(mutex);
    return content.sequence;
  }
  /// Another program puts `paths` there (none: text).
  void take(std::vector<std::string> paths, bool cut) {
    // The number moves by one exactly as for a write by the commands, so a holder of the old
    // number can tell that the list has changed.
    std::lock_guard lock(mutex);
    content = os::ClipboardFileList{std::move(paths), cut, content.sequence + 1};
  }
  os::ClipboardFileList now() {
    std::lock_guard lock(mutex);
    return content;
  }

  // Guards content, which a running command and the test thread may touch at the same time.
  std::mutex mutex;
  // Starts at sequence 1, so the first write or take gives 2 and a test can read from the number
  // how many changes came.
  os::ClipboardFileList content{{}, false, 1};
};

/// A local folder "work" (the left tab) holding a.txt, b.txt, c.txt, the folder "dst" and the link "via"
/// to itself; the clipboard and transfer commands over a fake desktop clipboard.
class ClipboardCommandsTest : public ::testing::Test {
 protected:
  ClipboardCommandsTest() {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_text(at(std::string("work/") + name), name);
    fs::create_directories(at("work/dst"));
    // Through this link via/c.txt and work/c.txt are the same file, which the import test uses to
    // offer one item under two paths.
    fs::create_directory_symlink(at("work"), at("via"));
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(pool);
    parts.recycle_bin = std::make_shared<vfs_testing::MemFs>();
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
    show(local("work"));
    // Each piece of work gets a new thread, so a paste waiting for the write slot cannot hold up
    // other work given to this runner.
    auto rows = clipboard_commands([](std::function<void()> work) { std::thread(std::move(work)).detach(); }, pool);
    harness = std::make_unique<Harness>(CommandTable(std::move(rows)), [this](StateRegistry& states) {
      // The commands share this operations object with the fixture, which lets a test see that a
      // paste has begun by looking up its opId.
      commands_testing::manage_writing_states(states, backend, operations);
      states.manage(clipboard);
    });
  }

  std::string local(const std::string& relative) const { return "local://" + temp.str() + "/" + relative; }
  std::string plain(const std::string& relative) const { return temp.str() + "/" + relative; }
  fs::path at(const std::string& relative) const { return temp.path() / relative; }

  // Giving files puts a made-up listing in the tab, so a test can show an archive or a remote host
  // that does not exist.
  void show(const std::string& location, std::optional<std::vector<vfs::FileMeta>> files = std::nullopt) {
    commands_testing::show_in_left_tab(*backend, location, std::move(files));
  }

  // Adds the tab's identity to the arguments and keeps the answer's kind in last_kind, since the
  // returned JSON does not tell a rejection from a success. An empty body reads as null, and a
  // body that is not JSON gives a discarded value instead of an exception.
  nlohmann::json call(std::string_view name, nlohmann::json arguments) {
    arguments["paneId"] = "left";
    arguments["tabId"] = "tab-1";
    auto outcome = harness->invoke(name, arguments.dump());
    last_kind = outcome.answer.kind;
    return nlohmann::json::parse(outcome.answer.body.empty() ? "null" : outcome.answer.body, nullptr, false);
  }
  // Returns an empty string when the command was not rejected, so comparing with an expected
  // message fails in that case. The message is taken from an object's "message" or from a body
  // that is a plain string.
  std::string rejection(std::string_view name, nlohmann::json arguments) {
    auto answer = call(name, std::move(arguments));
    if (last_kind != AnswerKind::rejection) return "";
    return answer.is_object() ? answer.value("message", "") : answer.get<std::string>();
  }
  nlohmann::json mark(const std::string& operation, const std::vector<std::string>& names) {
    return call("mark_clipboard", {{"operation", operation}, {"fileNames", names}});
  }
  // Policy "error" makes an item whose name is taken in the destination an entry in "errors",
  // while the other items still go through.
  nlohmann::json paste(const nlohmann::json& into, const std::string& op_id) {
    return call("paste_clipboard", {{"into", into}, {"policy", "error"}, {"opId", op_id}});
  }
  // Copies the mark under the mutex. The UI state must exist, so this cannot be used after a test
  // has reset it.
  std::optional<state::ClipboardMark> current_mark() {
    std::lock_guard lock(backend->navigation_mutex);
    return backend->ui->clipboard;
  }
  std::uint64_t revision() {
    std::lock_guard lock(backend->navigation_mutex);
    return backend->ui->revision;
  }
  state::ClipboardMark cut_of(const std::vector<std::string>& relatives) const {
    state::ClipboardMark mark{state::ClipboardMark::Operation::cut, {}};
    for (const std::string& relative : relatives) mark.paths.push_back(local(relative));
    return mark;
  }

  // Declared first and so destroyed last, after the backend and the harness that were given a
  // reference to it.
  runtime::ElasticPool pool;
  testing_support::TempDir temp;
  std::shared_ptr<state::Backend> backend;
  std::shared_ptr<operations::ActiveOperations> operations = std::make_shared<operations::ActiveOperations>();
  std::shared_ptr<FakeFileClipboard> system = std::make_shared<FakeFileClipboard>();
  // Built from system, which therefore has to be declared above it.
  std::shared_ptr<desktop::Clipboard> clipboard = std::make_shared<desktop::Clipboard>(system);
  std::unique_ptr<Harness> harness;
  AnswerKind last_kind = AnswerKind::json;
};

TEST_F(ClipboardCommandsTest, MarksReplaceEachOtherAndAnswerTheClipboardReply) {
  const auto before = revision();
  // The name is given twice and the answer keeps both entries: marking does not remove duplicates.
  auto answer = mark("copy", {"a.txt", "a.txt"});
  EXPECT_EQ(answer, nlohmann::json::parse(R"({"revision":)" + std::to_string(before + 1) +
                                          R"(,"clipboard":{"operation":"copy","paths":[")" + local("work/a.txt") +
                                          R"(",")" + local("work/a.txt") + R"("]},"undo_label":null})"));
  // An empty list of names clears the mark, and clearing counts as a change: the revision goes
  // from before + 1 to before + 2.
  answer = mark("cut", {});
  EXPECT_EQ(answer["revision"], before + 2);
  EXPECT_TRUE(answer["clipboard"].is_null());

  // A cut inside a location that cannot be written is refused and keeps the mark; a copy is not.
  mark("copy", {"b.txt"});
  vfs::FileMeta member;
  member.name = "m.txt";
  member.path = "zip://" + plain("x.zip") + "::/m.txt";
  show("zip://" + plain("x.zip") + "::/", std::vector<vfs::FileMeta>{member});
  EXPECT_EQ(rejection("mark_clipboard", {{"operation", "cut"}, {"fileNames", {"m.txt"}}}), "this location is read-only");
  EXPECT_EQ(current_mark()->paths, std::vector<std::string>{local("work/b.txt")});
  EXPECT_EQ(mark("copy", {"m.txt"})["clipboard"]["paths"], nlohmann::json({member.path}));
}

TEST_F(ClipboardCommandsTest, PasteNeedsAMarkAndAFolder) {
  EXPECT_EQ(rejection("paste_clipboard", {{"into", nullptr}, {"policy", "error"}, {"opId", "p"}}),
            "nothing to paste: copy or cut something first");
  mark("copy", {"a.txt"});
  EXPECT_EQ(rejection("paste_clipboard", {{"into", "b.txt"}, {"policy", "error"}, {"opId", "p"}}),
            "b.txt is not a folder");
  // A null "into" means the folder the tab shows, here work.
  auto report = call("paste_conflicts", {{"into", nullptr}});
  EXPECT_EQ(report["destination"], local("work"));
  EXPECT_TRUE(report["conflicts"].empty()) << "a.txt would land on itself";
  write_text(at("work/dst/a.txt"), "there");
  EXPECT_EQ(call("paste_conflicts", {{"into", "dst"}})["conflicts"].size(), 1u);
  {
    std::lock_guard lock(backend->navigation_mutex);
    // With no UI state there is no mark either, and the command must answer as it does for an
    // empty clipboard. The inner scope releases the mutex before the command runs.
    backend->ui.reset();
  }
  EXPECT_EQ(rejection("paste_clipboard", {{"into", nullptr}, {"policy", "error"}, {"opId", "p"}}),
            "nothing to paste: copy or cut something first");
}

TEST_F(ClipboardCommandsTest, ACopyMarkSurvivesItsPaste) {
  mark("copy", {"a.txt"});
  // The first paste has no errors. The second finds a.txt already in dst and reports one, which
  // also shows that there was still a mark to paste.
  for (const char* op : {"p1", "p2"}) EXPECT_EQ(paste("dst", op)["errors"].size(), std::string(op) == "p1" ? 0u : 1u);
  EXPECT_TRUE(fs::exists(at("work/dst/a.txt")));
  EXPECT_EQ(current_mark()->operation, state::ClipboardMark::Operation::copy);
}

TEST_F(ClipboardCommandsTest, ACutShrinksToWhatFailedAndTheDesktopClipboardFollows) {
  write_text(at("work/dst/b.txt"), "in the way");
  mark("cut", {"a.txt", "b.txt", "c.txt"});
  ASSERT_EQ(call("export_native_clipboard", {{"fileNames", {"a.txt", "b.txt", "c.txt"}}, {"operation", "cut"}}),
            nullptr);
  EXPECT_EQ(system->now().paths, (std::vector<std::string>{plain("work/a.txt"), plain("work/b.txt"), plain("work/c.txt")}));
  const auto before = revision();
  auto answer = paste("dst", "cut-1");
  ASSERT_EQ(last_kind, AnswerKind::json) << answer.dump();
  EXPECT_EQ(answer["errors"].size(), 1u);
  EXPECT_EQ(current_mark(), cut_of({"work/b.txt"}));
  EXPECT_GT(revision(), before);
  // The sequence started at 1, the export made it 2 and writing back the failed b.txt makes it 3.
  // The paste below empties the list and makes it 4.
  EXPECT_EQ(system->now(), (os::ClipboardFileList{{plain("work/b.txt")}, true, 3}));

  fs::remove(at("work/dst/b.txt"));
  // The first paste moved a.txt and c.txt away, so the tab is shown again before the next one.
  show(local("work"));
  answer = paste("dst", "cut-2");
  EXPECT_EQ(answer["errors"], nlohmann::json::array());
  EXPECT_EQ(current_mark(), std::nullopt);
  EXPECT_TRUE(system->now().paths.empty());
  EXPECT_EQ(system->now().sequence, 4u);
}

TEST_F(ClipboardCommandsTest, ADesktopClipboardChangedDuringTheCutIsLeftAlone) {
  mark("cut", {"a.txt"});
  call("export_native_clipboard", {{"fileNames", {"a.txt"}}, {"operation", "cut"}});
  // Hold the write slot so the paste waits: meanwhile another program and a new mark come.
  auto slot = backend->write_slot.lock();
  std::thread pasting([this] { paste("dst", "late"); });
  // EXPECT and not ASSERT: leaving the test here would destroy a thread that is still joinable,
  // which ends the program.
  EXPECT_TRUE(testing_support::eventually([this] { return operations->find("late") != nullptr; }));
  // Moves the sequence from 2 to 3, so a write that still expects 2 changes nothing.
  system->take({"/elsewhere"}, false);
  {
    // The harness waits for every running task, so the new mark is set as mark_clipboard sets it.
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui->clipboard = state::ClipboardMark{state::ClipboardMark::Operation::copy, {local("work/c.txt")}};
    ++backend->ui->revision;
  }
  slot.unlock();
  // Joined before the checks, so that the move and any clipboard update by the paste are finished.
  pasting.join();
  EXPECT_TRUE(fs::exists(at("work/dst/a.txt")));
  EXPECT_EQ(current_mark()->paths, std::vector<std::string>{local("work/c.txt")}) << "the newer mark stays";
  EXPECT_EQ(system->now().paths, std::vector<std::string>{"/elsewhere"});
}

TEST_F(ClipboardCommandsTest, ImportsTakeOnlyWhatAnotherProgramPutThere) {
  // The mark differs from the exported names on purpose: an import that took our own list would
  // replace c.txt with a.txt and b.txt.
  mark("copy", {"c.txt"});
  call("export_native_clipboard", {{"fileNames", {"a.txt", "b.txt"}}, {"operation", "copy"}});
  EXPECT_EQ(call("import_native_clipboard", nlohmann::json::object()), nullptr) << "our own list";
  EXPECT_EQ(current_mark()->paths, std::vector<std::string>{local("work/c.txt")});

  // A deleted exported file leaves our own list standing: the paste names it as not there.
  fs::remove(at("work/b.txt"));
  EXPECT_EQ(call("import_native_clipboard", nlohmann::json::object()), nullptr) << "our own list, one item gone";
  EXPECT_EQ(current_mark()->paths, std::vector<std::string>{local("work/c.txt")});

  // Another program's cut: through a folder link and twice, imported once at its canonical place; an item
  // that is gone is kept, so that the paste names it.
  system->take({plain("via/c.txt"), plain("work/c.txt"), plain("work/gone.txt")}, true);
  auto answer = call("import_native_clipboard", nlohmann::json::object());
  EXPECT_EQ(answer["clipboard"], nlohmann::json::parse(R"({"operation":"cut","paths":[")" + local("work/c.txt") +
                                                       R"(",")" + local("work/gone.txt") + R"("]})"));
  system->take({}, false);
  EXPECT_TRUE(call("import_native_clipboard", nlohmann::json::object())["clipboard"].is_null());
}

TEST_F(ClipboardCommandsTest, AMarkOfRemoteItemsStandsUntilTheDesktopClipboardChanges) {
  vfs::FileMeta remote;
  remote.name = "r.txt";
  remote.path = "ssh://host/home/r.txt";
  // The order matters: this list comes before the mark, so the import has nothing newer to take.
  // The later take moves the sequence from 2 to 3, and then the import replaces the mark.
  system->take({plain("work/a.txt")}, false);
  show("ssh://host/home", std::vector<vfs::FileMeta>{remote});
  mark("copy", {"r.txt"});
  EXPECT_EQ(call("import_native_clipboard", nlohmann::json::object()), nullptr) << "the mark is the newer";
  EXPECT_EQ(current_mark()->paths, std::vector<std::string>{"ssh://host/home/r.txt"});

  system->take({plain("work/b.txt")}, false);
  auto answer = call("import_native_clipboard", nlohmann::json::object());
  EXPECT_EQ(answer["clipboard"]["paths"], nlohmann::json::array({local("work/b.txt")})) << "copied elsewhere since";
}

TEST_F(ClipboardCommandsTest, OnlyLocalItemsGoToTheDesktopClipboard) {
  vfs::FileMeta remote;
  remote.name = "r.txt";
  remote.path = "ssh://host/home/r.txt";
  show("ssh://host/home", std::vector<vfs::FileMeta>{remote});
  EXPECT_EQ(rejection("export_native_clipboard", {{"fileNames", {"r.txt"}}, {"operation", "copy"}}),
            "Native clipboard is only possible for files on this computer, not on remote hosts yet");
  // Still the starting number: the refused export wrote nothing to the desktop clipboard.
  EXPECT_EQ(system->now().sequence, 1u);
}

}  // namespace
}  // namespace commands::transfers
