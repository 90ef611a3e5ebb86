// The clipboard commands against the desktop clipboard of a private display, with `xclip` as the other
// file manager.
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/clipboard_commands.h"
#include "operations/progress.h"
#include "operations/registry.h"
#include "harness.h"
#include "history_checks.h"
#include "localfs/local_fs.h"
#include "os/gtk_clipboard.h"
#include "router/router.h"
#include "support/private_display.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "vfs_testing/mem_fs.h"

namespace commands::transfers {
namespace {

namespace fs = std::filesystem;
using testing_support::PrivateDisplay;

// Uses the real GTK clipboard where other tests have a fake, so lists pass through the display's
// selection in both directions. One display serves the whole suite, while files, backend and
// harness are new for each test.
class ClipboardDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrivateDisplay::start(); }
  static void TearDownTestSuite() { PrivateDisplay::stop(); }

  void SetUp() override {
    // A missing tool fails the test and does not skip it. The fatal failure in SetUp also keeps
    // the test body from running.
    if (!PrivateDisplay::available) GTEST_FAIL() << "Xvfb, xclip or a display is missing";
    // The space in the first name has to appear as %20 in the exported list, while c.txt needs no
    // escaping.
    for (const char* name : {"a b.txt", "c.txt"}) std::ofstream(temp.path() / name) << name;
    fs::create_directory(temp.path() / "dst");
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(pool);
    parts.recycle_bin = std::make_shared<vfs_testing::MemFs>();
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
    backend->ui.emplace();
    state::TabState tab;
    tab.id = "tab-1";
    tab.current_path = "local://" + temp.str();
    // A snapshot of the folder, taken after the files and dst exist. Files made later are not in
    // it until a test lists the folder again.
    tab.files = backend->router->list_dir(tab.current_path).value();
    backend->ui->left_pane.tabs = {std::move(tab)};
    auto rows = clipboard_commands([](std::function<void()> work) { std::thread(std::move(work)).detach(); }, pool);
    harness = std::make_unique<commands_testing::Harness>(CommandTable(std::move(rows)), [this](StateRegistry& states) {
      commands_testing::manage_writing_states(states, backend);
      states.manage(std::make_shared<desktop::Clipboard>(
          std::make_shared<os::GtkFileClipboard>(PrivateDisplay::run_on_gtk)));
    });
  }

  // Parses without exceptions and reads an empty body as null, so a command that answers nothing
  // compares equal to nullptr.
  nlohmann::json call(std::string_view name, nlohmann::json arguments = nlohmann::json::object()) {
    arguments["paneId"] = "left";
    arguments["tabId"] = "tab-1";
    auto outcome = harness->invoke(name, arguments.dump());
    return nlohmann::json::parse(outcome.answer.body.empty() ? "null" : outcome.answer.body, nullptr, false);
  }
  /// The desktop clipboard's list as another program reads it.
  static std::string gnome_list() {
    // The text has the operation on its first line and then one URI per line, with no line break
    // at the end.
    return PrivateDisplay::shell("xclip -o -selection clipboard -t x-special/gnome-copied-files");
  }
  // The caller escapes the name. Some tests put the result into a printf format, where a % would
  // start a directive, so those use names that need no escaping.
  std::string uri(const std::string& escaped_name) const { return "file://" + temp.str() + "/" + escaped_name; }

  // Declared first so that it outlives the backend and the harness, which are both built on it.
  runtime::ElasticPool pool;
  testing_support::TempDir temp;
  std::shared_ptr<state::Backend> backend;
  std::unique_ptr<commands_testing::Harness> harness;
};

TEST_F(ClipboardDesktopTest, ExportsImportsAndACutPasteMeetTheOtherFileManager) {
  ASSERT_EQ(call("mark_clipboard", {{"operation", "cut"}, {"fileNames", {"a b.txt", "c.txt"}}})["clipboard"]["operation"],
            "cut");
  ASSERT_EQ(call("export_native_clipboard", {{"fileNames", {"a b.txt", "c.txt"}}, {"operation", "cut"}}), nullptr);
  EXPECT_EQ(gnome_list(), "cut\n" + uri("a%20b.txt") + "\n" + uri("c.txt"));
  EXPECT_EQ(call("import_native_clipboard"), nullptr) << "our own list";

  // Half of the cut fails: the desktop clipboard keeps that half as a cut; then the rest moves too.
  std::ofstream(temp.path() / "dst/c.txt") << "in the way";
  auto pasted = call("paste_clipboard", {{"into", "dst"}, {"policy", "error"}, {"opId", "cut-1"}});
  // dst/c.txt is in the way and policy "error" leaves that item unmoved, while "a b.txt" moves.
  // One error of two items is the half that stays on the clipboard.
  EXPECT_EQ(pasted["errors"].size(), 1u) << pasted.dump();
  EXPECT_EQ(gnome_list(), "cut\n" + uri("c.txt"));
  fs::remove(temp.path() / "dst/c.txt");
  pasted = call("paste_clipboard", {{"into", "dst"}, {"policy", "error"}, {"opId", "cut-2"}});
  EXPECT_EQ(pasted["errors"], nlohmann::json::array()) << pasted.dump();
  // Once everything has moved, the list keeps its operation line but names no files.
  EXPECT_EQ(gnome_list(), "cut");

  // Another program's copy, then its text.
  PrivateDisplay::shell("printf 'copy\\n" + uri("dst/c.txt") +
                        "' | xclip -selection clipboard -t x-special/gnome-copied-files >/dev/null");
  // xclip serves the selection from a process of its own: the import sees it once that process owns it.
  const nlohmann::json copied = {{"operation", "copy"}, {"paths", {"local://" + temp.str() + "/dst/c.txt"}}};
  nlohmann::json imported;
  // Until xclip owns the selection the import may answer null. Indexing that null turns it into an
  // object whose "clipboard" is null, so the comparison is false and polling goes on without an
  // exception. The last answer stays in imported for the failure message.
  EXPECT_TRUE(testing_support::eventually([&] {
    imported = call("import_native_clipboard");
    return imported["clipboard"] == copied;
  })) << imported.dump();
  PrivateDisplay::shell("echo hi | xclip -selection clipboard >/dev/null");
  EXPECT_TRUE(testing_support::eventually([&] { return call("import_native_clipboard")["clipboard"].is_null(); }));
}

// A copied item that is gone before the paste is named in the outcome, whether the list is this program's
// own or another program's; the items still there are copied.
TEST_F(ClipboardDesktopTest, APasteNamesACopiedItemThatIsGone) {
  std::ofstream(temp.path() / "gone.txt") << "soon gone";
  // The listing from SetUp is older than gone.txt, so the tab gets a new one before the name is
  // marked.
  backend->ui->left_pane.tabs[0].files = backend->router->list_dir("local://" + temp.str()).value();
  // gone.txt stands between two files that remain, so a paste that stopped at the missing item
  // would leave c.txt uncopied.
  const std::vector<std::string> names = {"a b.txt", "gone.txt", "c.txt"};
  ASSERT_EQ(call("mark_clipboard", {{"operation", "copy"}, {"fileNames", names}})["clipboard"]["operation"], "copy");
  ASSERT_EQ(call("export_native_clipboard", {{"fileNames", names}, {"operation", "copy"}}), nullptr);
  // Removed only after the mark and the export, so both still name it when the paste runs.
  fs::remove(temp.path() / "gone.txt");
  EXPECT_EQ(call("import_native_clipboard"), nullptr) << "our own list stands as the mark";
  const std::string gone = "local://" + temp.str() + "/gone.txt";
  auto pasted = call("paste_clipboard", {{"into", "dst"}, {"policy", "error"}, {"opId", "copy-1"}});
  EXPECT_EQ(pasted["errors"], nlohmann::json::array({gone + " is no longer available"})) << pasted.dump();
  // The names are those that were really copied, in the order of the mark and without the missing
  // one.
  EXPECT_EQ(pasted["names"], nlohmann::json::array({"a b.txt", "c.txt"})) << pasted.dump();
  EXPECT_TRUE(fs::exists(temp.path() / "dst/a b.txt"));
  EXPECT_TRUE(fs::exists(temp.path() / "dst/c.txt"));
  EXPECT_FALSE(fs::exists(temp.path() / "dst/gone.txt"));

  // Another program's list names an item that is gone: the import keeps it, and the paste names it.
  PrivateDisplay::shell("printf 'copy\\n" + uri("c.txt") + "\\n" + uri("gone.txt") +
                        "' | xclip -selection clipboard -t x-special/gnome-copied-files >/dev/null");
  const nlohmann::json copied = {{"operation", "copy"}, {"paths", {"local://" + temp.str() + "/c.txt", gone}}};
  nlohmann::json imported;
  EXPECT_TRUE(testing_support::eventually([&] {
    imported = call("import_native_clipboard");
    return imported["clipboard"] == copied;
  })) << imported.dump();
  // The first paste left c.txt in dst, so policy "error" would add a second error here. With
  // "keep_both" the file lands as "c (copy).txt" and the missing item is the only error.
  pasted = call("paste_clipboard", {{"into", "dst"}, {"policy", "keep_both"}, {"opId", "copy-2"}});
  EXPECT_EQ(pasted["errors"], nlohmann::json::array({gone + " is no longer available"})) << pasted.dump();
  EXPECT_TRUE(fs::exists(temp.path() / "dst/c (copy).txt")) << pasted.dump();
}

}  // namespace
}  // namespace commands::transfers
